/*
 * Judges waiting by the tool's current line, only during a run.
 */
#include "engine/station/StationPhone.h"

#include "engine/tool/CLiveLine.h"

bool StationPhone::IsWaiting() const {
    return IsRunning() && CLiveLine::SaysWaiting(progress.ToolLine());
}

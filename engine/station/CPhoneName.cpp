/*
 * Checks names by handing them to the runner's and the slot table's own rules, and words the
 * refusal.
 */
#include "engine/station/CPhoneName.h"

#include "engine/run/OperatorTexts.h"
#include "engine/station/CSlotTable.h"
#include "engine/tool/CFastbootRunner.h"

bool CPhoneName::CanHandOver(const QByteArray& name) {
    // The NUL test must precede constData(), which read as a C string would end at the NUL.
    return !name.isEmpty() && !name.contains('\0') &&
           CFastbootRunner::CanHandOver(name.constData());
}

bool CPhoneName::IsNetworkPhone(const QByteArray& name) {
    return CSlotTable::IsNetworkAddress(name);
}

CheckAnswer CPhoneName::CheckNetworkPhone(const QByteArray& name) {
    if (!CanHandOver(name))
        return CheckAnswer::Refused(OperatorTexts::PHONE_NOT_HAND_OVER);
    if (!IsNetworkPhone(name))
        return CheckAnswer::Refused(OperatorTexts::PHONE_FORM);
    return CheckAnswer::Passed();
}

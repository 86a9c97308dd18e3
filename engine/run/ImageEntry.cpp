/*
 * Holds the rows that drive a run, where a row's position is both its place in the flash order and
 * the number the operator sees.
 */
#include "engine/run/ImageEntry.h"

// OperatorTexts::Writing shows index + 1, so moving a row changes its number too. Raising
// IMAGE_COUNT without adding a row would leave null pointers in the last one.
const ImageEntry g_imageTable[IMAGE_COUNT] = {
    {"modem", "NON-HLOS.bin", "Write modem file...", "modem File not exist"},
    {"sbl1", "sbl1.mbn", "Write sbl1 file...", "sbl1 File not exist"},
    {"rpm", "rpm.mbn", "Write rpm file...", "rpm File not exist"},
    {"tz", "tz.mbn", "Write tz file...", "tz File not exist"},
    {"sdi", "sdi.mbn", "Write sdi file...", "sdi File not exist"},
    {"aboot", "emmc_appsboot.mbn", "Write app boot file...", "aboot File not exist"},
    {"splash", "splash.img", "Write splash file...", "splash File not exist"},
    {"recovery", "recovery.img", "Write recovery file...", "recovery File not exist"},
    {"userdata", "userdata.img", "Write user data file...", "userdata File not exist"},
    {"cache", "cache.img", "Write cache file...", "cache File not exist"},
    {"persist", "persist.img", "Write persist file...", "persist File not exist"},
    {"boot", "boot.img", "Write boot file...", "boot File not exist"},
    {"system", "system.img", "Write system file...", "system File not exist"},
};

// The Windows version class that decides console mode at initialisation.
#pragma once

#include <cstdint>

// The class of a GetVersion word, from its top byte: 5 (4 or 5), 6, 7 (7 or
// 192), or 0 for none.
int version_class_of(uint32_t version);

// The class of the running platform, remembered once one is found.
int windows_version_class();

// Forgets the remembered class, so that the next initialisation asks the
// platform again. For tests.
void forget_version_class();

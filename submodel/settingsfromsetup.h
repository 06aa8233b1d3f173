#pragma once
// The settings every sub-model constructor takes, from what the set-up object hands the driver.
#include "setup/modelsettings.h"
#include "submodel/teilmod.h"

// Everything the set-up knows: the control file, site, geometry, zones, tables, directories and
// the exchange settings. The caller adds the message stream, the registry, the link table and
// what it decides itself (spin-up, units, tracers, routing-only mode).
SubModelSettings SubModelSettingsFrom(const ModelSettings& m);

// The chip models the bench can emulate: the rows of the chip table
// (settings/chip_models.h), which gives each model's identification
// registers, catalogue kind, configuration area and boot rule.
#pragma once

#include <span>

#include "settings/chip_family_code.h"
#include "settings/chip_models.h"

namespace sim {

using settings::BootRule;
using settings::ChipModel;
using settings::FindChipModel;
using settings::IsFamilyB;

// The built-in table, in catalogue order.
inline std::span<const ChipModel> ChipModels() { return settings::kBuiltInCatalogue; }

}  // namespace sim

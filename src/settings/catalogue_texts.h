// The built-in IC catalogue texts (resource type "ICINI"), found by their
// resource number: written once, on first use, from the chip table
// (chip_models.h) in the INI form the catalogue reads.
#pragma once

#include <string_view>

namespace settings {

// The catalogue text of resource `number`; empty when there is none.
std::string_view FindCatalogueResource(int number);

}  // namespace settings

// Why a file cannot be saved by records: thrown inside this folder only and
// turned into saveByRecords' reason before it leaves.
#pragma once

#include <stdexcept>
#include <string>

namespace sheetlink::xls {

struct Unsupported : std::runtime_error {
    explicit Unsupported(const std::string &reason) : std::runtime_error(reason) {}
};

} // namespace sheetlink::xls

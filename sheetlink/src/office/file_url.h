// File URLs, as the office names files.
#pragma once

#include <string>

#include <rtl/ustring.hxx>

namespace sheetlink {

rtl::OUString fileUrlOf(const std::string &absolutePath);

} // namespace sheetlink

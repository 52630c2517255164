#include "office/file_url.h"

#include <osl/file.hxx>
#include <osl/thread.h>

namespace sheetlink {

rtl::OUString fileUrlOf(const std::string &absolutePath) {
    const rtl::OUString systemPath(absolutePath.data(), sal_Int32(absolutePath.size()),
                                   osl_getThreadTextEncoding());
    rtl::OUString url;
    osl::FileBase::getFileURLFromSystemPath(systemPath, url);
    return url;
}

} // namespace sheetlink

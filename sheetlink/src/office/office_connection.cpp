#include "office/office_connection.h"

#include <dlfcn.h>
#include <signal.h>

#include <filesystem>

#include <com/sun/star/bridge/BridgeFactory.hpp>
#include <com/sun/star/bridge/XBridge.hpp>
#include <com/sun/star/connection/Connector.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <rtl/bootstrap.hxx>
#include <rtl/ustring.h>

#include "office/dispose_flag.h"

using namespace css;
using rtl::OUString;

namespace sheetlink {
namespace {

OUString toOUString(const std::string &ascii) {
    return OUString(ascii.data(), sal_Int32(ascii.size()), RTL_TEXTENCODING_UTF8);
}

// The local UNO runtime reads its types from the folder it was installed in,
// which is where its own libraries lie. Loaded from another folder (the
// platform's library folder may hold them too), it has no settings there;
// the office's program folder has them.
std::string runtimeFolder() {
    Dl_info info{};
    std::error_code error;
    if (::dladdr(reinterpret_cast<void *>(&rtl_uString_new), &info) && info.dli_fname)
        if (const auto library = std::filesystem::canonical(info.dli_fname, error); !error)
            if (const auto folder = library.parent_path();
                std::filesystem::exists(folder / "fundamentalrc", error))
                return folder.string();
    return LIBREOFFICE_PROGRAM_DIR;
}

const uno::Reference<uno::XComponentContext> &localContext() {
    // Bootstrapped once and never released: tearing UNO down at exit races
    // with the bridge threads.
    static const auto *context = [] {
        const std::string folder = runtimeFolder();
        rtl::Bootstrap::set("URE_BOOTSTRAP",
                            toOUString("vnd.sun.star.pathname:" + folder + "/fundamentalrc"));
        return new uno::Reference<uno::XComponentContext>(
            cppu::defaultBootstrap_InitialComponentContext(
                toOUString("file://" + folder + "/unorc")));
    }();
    return *context;
}

// The bridge writes to the pipe from threads of its own, which it starts
// when it is made and which inherit the signal mask of the thread making it.
// With SIGPIPE blocked there, a write to an office that has just died fails
// instead of ending our process, and the bridge goes down as for any dead
// office.
class PipeSignalBlocked {
public:
    PipeSignalBlocked() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe, &old_);
    }
    ~PipeSignalBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

} // namespace

std::unique_ptr<OfficeConnection> OfficeConnection::tryConnect(const std::string &pipeName) {
    const auto &local = localContext();
    uno::Reference<connection::XConnection> link;
    try {
        link = connection::Connector::create(local)->connect(toOUString("pipe,name=" + pipeName));
    } catch (const connection::NoConnectException &) {
        return nullptr;
    }
    std::unique_ptr<OfficeConnection> connection(new OfficeConnection);
    uno::Reference<bridge::XBridge> bridge;
    {
        const PipeSignalBlocked blocked;
        bridge =
            bridge::BridgeFactory::create(local)->createBridge(OUString(), "urp", link, nullptr);
    }
    connection->bridge_.set(bridge, uno::UNO_QUERY_THROW);
    connection->bridge_->addEventListener(new DisposeFlag(connection->disposed_));
    connection->context_.set(bridge->getInstance("StarOffice.ComponentContext"),
                             uno::UNO_QUERY_THROW);
    connection->desktop_ = frame::Desktop::create(connection->context_);
    return connection;
}

bool OfficeConnection::lostBy(const uno::Exception &error) {
    if (error.Context.is() && error.Context == bridge_)
        *disposed_ = true;
    return !isAlive();
}

OfficeConnection::~OfficeConnection() {
    try {
        if (bridge_.is())
            bridge_->dispose();
    } catch (const uno::Exception &) {
        // already gone
    }
}

} // namespace sheetlink

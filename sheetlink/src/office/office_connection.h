// A UNO bridge to the office over its named pipe.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/uno/Exception.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>

namespace sheetlink {

class OfficeConnection {
public:
    // Nothing while the office does not accept on that pipe yet.
    static std::unique_ptr<OfficeConnection> tryConnect(const std::string &pipeName);
    ~OfficeConnection(); // disposes the bridge

    OfficeConnection(const OfficeConnection &) = delete;
    OfficeConnection &operator=(const OfficeConnection &) = delete;

    // False once the bridge has been disposed (the office died or closed it).
    bool isAlive() const { return !*disposed_; }
    // True for an exception the bridge raised as it went down, which can
    // come before the bridge says it is disposed; from then on not alive.
    bool lostBy(const css::uno::Exception &error);

    const css::uno::Reference<css::uno::XComponentContext> &context() const { return context_; }
    const css::uno::Reference<css::frame::XDesktop2> &desktop() const { return desktop_; }

private:
    OfficeConnection() = default;

    std::shared_ptr<std::atomic<bool>> disposed_ = std::make_shared<std::atomic<bool>>(false);
    css::uno::Reference<css::lang::XComponent> bridge_;
    css::uno::Reference<css::uno::XComponentContext> context_;
    css::uno::Reference<css::frame::XDesktop2> desktop_;
};

} // namespace sheetlink

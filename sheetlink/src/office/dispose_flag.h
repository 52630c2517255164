// Raises a flag when an office object (a bridge, a document) is disposed.
// It only sets the flag: the office calls it on a thread of its own, maybe
// while a call of ours waits for that very office.
#pragma once

#include <atomic>
#include <memory>

#include <com/sun/star/lang/XEventListener.hpp>
#include <cppuhelper/implbase1.hxx>

namespace sheetlink {

class DisposeFlag : public cppu::WeakImplHelper1<css::lang::XEventListener> {
public:
    explicit DisposeFlag(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
    void SAL_CALL disposing(const css::lang::EventObject &) override { *flag_ = true; }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

} // namespace sheetlink

// The arguments the office takes to load or store a document: a sequence of
// named values.
#pragma once

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/uno/Sequence.hxx>

namespace sheetlink {

inline css::beans::PropertyValue property(const char *name, const css::uno::Any &value) {
    return css::beans::PropertyValue(rtl::OUString::createFromAscii(name), 0, value,
                                     css::beans::PropertyState_DIRECT_VALUE);
}

template <typename... Values>
css::uno::Sequence<css::beans::PropertyValue> properties(Values... values) {
    const css::beans::PropertyValue list[] = {values...};
    return css::uno::Sequence<css::beans::PropertyValue>(list, sal_Int32(sizeof...(values)));
}

} // namespace sheetlink

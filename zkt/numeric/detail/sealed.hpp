#pragma once

#include <utility>

namespace zkt::numeric::detail {

// A validated storage record: the plain `Fields` it holds, made only with a `Key` (a type that
// only the record's validating factory can make) and never copied or moved, so no one can wrap
// unchecked fields, or an altered copy of checked ones, in a handle. A record derives from it
// and inherits its constructor: `struct XStorage final : Sealed<XFields, XKey> { using Sealed::Sealed; };`
// Its fields are read as members of the record itself.
template <class Fields, class Key>
struct Sealed : Fields {
    Sealed(Fields fields, Key) : Fields(std::move(fields)) {}
    Sealed(const Sealed&) = delete;
    Sealed& operator=(const Sealed&) = delete;
};

}  // namespace zkt::numeric::detail

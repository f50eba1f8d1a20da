#pragma once

#include <zkt/numeric/result.hpp>
#include <zkt/sets/storage.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace zkt::sets {

// Light envelope around a set's payload: repeats the set's identity and format so that a
// receiver can tell whether the payload is still what the envelope says. A plain value.
struct SetHandle {
    std::uint64_t ambient_dimension = 0;
    std::string representation_name;
    std::int32_t revision_major = 0;
    std::int32_t revision_minor = 0;
    std::int32_t representation_version = 0;
    std::shared_ptr<const SetPayload> payload;
    std::string id;

    friend bool operator==(const SetHandle&, const SetHandle&) = default;
};

// An envelope repeating exactly the storage's values (labels are not repeated). A null storage
// gives an envelope with no payload, which native_payload rejects. Throws only std::bad_alloc.
SetHandle make_handle(const StoragePtr& storage);

// Opens a handle: the payload must be native set data (otherwise unsupported,
// "sets.handle.payload") and the envelope must match it (otherwise invalid_argument,
// "sets.handle.metadata"). The result shares ownership with the handle's payload. Throws only
// std::bad_alloc (for the diagnostic's texts).
Result<StoragePtr> native_payload(const SetHandle& handle);

// The same checks without touching reference counts: the storage pointer is valid while the
// handle's payload lives. For hot paths that hold the handle anyway.
Result<const detail::Storage*> native_payload_view(const SetHandle& handle);

}  // namespace zkt::sets

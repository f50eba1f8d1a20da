/*
 * Wraps native set storage in a SetHandle and opens such handles again. Opening runs in two steps
 * that both forms share: an exact type test on the payload, then a field-by-field comparison of
 * the envelope with the storage header. The forms differ only in whether the result shares
 * ownership.
 */
#include <zkt/sets/handle.hpp>

#include <typeinfo>

namespace zkt::sets {

namespace {

// The checked downcast. Storage is final, so an exact type test decides it, and costs far
// less than dynamic_cast on the verifier's path.
const detail::Storage* as_native(const SetPayload* payload) noexcept {
    // The null test must come first: typeid on a dereferenced null pointer throws std::bad_typeid,
    // which would end the program in a noexcept function.
    if (payload == nullptr || typeid(*payload) != typeid(detail::Storage)) return nullptr;
    return static_cast<const detail::Storage*>(payload);
}

// The envelope check shared by both forms of native_payload; `storage` is the downcast payload.
const Diagnostic* envelope_failure(const SetHandle& handle, const detail::Storage* storage) {
    // Static, so the pointer handed back stays valid after the return; callers copy the diagnostic
    // into their Result.
    static const Diagnostic foreign =
        unsupported("sets.handle.payload", "Payload is not native ZKT set data.");
    static const Diagnostic mismatch =
        invalid_argument("sets.handle.metadata", "SetHandle envelope does not match its immutable native payload.");
    if (storage == nullptr) return &foreign;
    const SetHeader& header = storage->header;
    if (handle.id != header.id || handle.ambient_dimension != header.ambient_dimension ||
        handle.representation_name != header.representation_name ||
        handle.revision_major != header.revision_major || handle.revision_minor != header.revision_minor ||
        handle.representation_version != header.representation_version) {
        return &mismatch;
    }
    return nullptr;
}

}  // namespace

SetHandle make_handle(const StoragePtr& storage) {
    if (!storage) return SetHandle{};
    const SetHeader& header = storage->header;
    // Positional, so the order must follow SetHandle's members; two swapped int32 fields would
    // still compile.
    return SetHandle{header.ambient_dimension,  header.representation_name, header.revision_major,
                     header.revision_minor,     header.representation_version, storage,
                     header.id};
}

Result<StoragePtr> native_payload(const SetHandle& handle) {
    const detail::Storage* native = as_native(handle.payload.get());
    if (const Diagnostic* failure = envelope_failure(handle, native)) return *failure;
    // The aliasing constructor joins the payload's existing control block; a new shared_ptr built
    // from the raw pointer would delete the storage a second time.
    return StoragePtr(handle.payload, native);
}

Result<const detail::Storage*> native_payload_view(const SetHandle& handle) {
    const detail::Storage* native = as_native(handle.payload.get());
    if (const Diagnostic* failure = envelope_failure(handle, native)) return *failure;
    return native;
}

}  // namespace zkt::sets

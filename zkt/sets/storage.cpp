/*
 * Reads stored set data: the header through an aliasing pointer that keeps the whole storage
 * alive, the representation as a copy.
 */
#include <zkt/sets/storage.hpp>

namespace zkt::sets {

std::shared_ptr<const SetHeader> metadata(const StoragePtr& storage) {
    return std::shared_ptr<const SetHeader>(storage, &storage->header);
}

SetRepresentation representation(const detail::Storage& storage) { return storage.representation; }

}  // namespace zkt::sets

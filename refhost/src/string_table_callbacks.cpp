// String tables: localised texts the module registers, reads by index and releases.
#include "host_state.h"

namespace refhost::detail {

constexpr std::int32_t MaxStringEntries = 1 << 16;

// The reference works both ways: it comes in pointing to the module's own table and goes out as
// the key of the host's localised copy. On an error it is left as it came.
ErrorCode cbCreateStringTable(StringTableRef* ref, std::int32_t flags) {
    return guarded([&]() -> ErrorCode {
        (void)flags;
        CommandContext* c = tCurrent;
        if (c == nullptr || ref == nullptr || *ref == nullptr) return HostErrorInvalidArgument;
        const auto* table = static_cast<const StringTable*>(*ref);
        const std::int32_t count = table->count;
        if (count < 1 || count > MaxStringEntries || table->entries == nullptr) {
            c->faults.push_back("string table with an invalid count");
            return HostErrorBadStringTable;
        }
        // The count includes a closing entry with null text, so 3 means two texts. The count was
        // bounded above, so this index is at least 0.
        if (table->entries[count - 1].text != nullptr) {
            c->faults.push_back("string table without its closing entry");
            return HostErrorBadStringTable;
        }
        auto loaded = std::make_unique<LoadedStringTable>();
        for (std::int32_t i = 0; i + 1 < count; ++i) {
            const char* text = table->entries[i].text;
            if (text == nullptr) {
                c->faults.push_back("string table entry " + std::to_string(i) + " has no text");
                return HostErrorBadStringTable;
            }
            loaded->texts.push_back(localise(c->host.locale, text));
        }
        // Taken before the move, after which loaded is null. The address stays valid as a key
        // because moving a unique_ptr doesn't move its object.
        void* key = loaded.get();
        {
            std::lock_guard lock(c->host.mutex);
            c->host.tables.emplace(key, std::move(loaded));
        }
        *ref = key;
        // Creations less releases within this command; a table made in one command and released in
        // another counts in both.
        ++c->tableDelta;
        return NoError;
    });
}

// The text belongs to the stored table, so the pointer is good only until that table is released.
// Failures give a string too, never null.
const char* cbGetString(StringTableRef ref, std::int32_t index, std::int32_t, std::int32_t) {
    CommandContext* c = tCurrent;
    if (c == nullptr) return "";
    std::lock_guard lock(c->host.mutex);
    const auto it = c->host.tables.find(ref);
    if (it == c->host.tables.end()) return "";
    const auto& texts = it->second->texts;
    if (index < 0 || index >= static_cast<std::int32_t>(texts.size())) return "";
    return texts[static_cast<std::size_t>(index)].c_str();
}

// Clears the caller's reference after the erase. A second release through it then looks up null,
// which is never a key, and reports a fault.
ErrorCode cbReleaseStringTable(StringTableRef* ref) {
    return guarded([&]() -> ErrorCode {
        CommandContext* c = tCurrent;
        if (c == nullptr || ref == nullptr) return HostErrorInvalidArgument;
        std::lock_guard lock(c->host.mutex);
        const auto it = c->host.tables.find(*ref);
        if (it == c->host.tables.end()) {
            c->faults.push_back("released a string table the host did not make");
            return HostErrorNotOwned;
        }
        c->host.tables.erase(it);
        *ref = nullptr;
        --c->tableDelta;
        return NoError;
    });
}

}  // namespace refhost::detail

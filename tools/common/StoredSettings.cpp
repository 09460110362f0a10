/*
 * Takes a snapshot of one settings key under HKEY_LOCAL_MACHINE and puts it back later. The
 * constructor records which keys along the path exist and, if the last one does, its values.
 * Restore then either writes back only what differs or deletes the keys that were missing. paths_
 * and existed_ run in parallel from parent to child, so back() is the settings key in both. Each
 * access uses view_, so that the snapshot and the restore see the same registry view.
 */
#include "StoredSettings.h"

#include "RegistryKey.h"

#include <algorithm>

namespace {

// The registry's own status of a key that RegistryKey opened or created.
LSTATUS Status(HRESULT hr) {
    // HRESULT_CODE keeps the low 16 bits: 0x80070005 becomes 5, ERROR_ACCESS_DENIED.
    return SUCCEEDED(hr) ? ERROR_SUCCESS : static_cast<LSTATUS>(HRESULT_CODE(hr));
}

}  // namespace

bool StoredSettings::KeyExists(const std::wstring& path) const {
    RegistryKey key;
    return SUCCEEDED(key.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_QUERY_VALUE | view_));
}

bool StoredSettings::HasSubkeysOrValues(const std::wstring& path) const {
    RegistryKey key;
    if (FAILED(key.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_QUERY_VALUE | view_))) return false;
    DWORD subkeys = 0, values = 0;
    if (RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS) {
        // A key that cannot be queried counts as in use, so Restore does not delete it.
        return true;
    }
    return subkeys != 0 || values != 0;
}

StoredSettings::StoredSettings(REGSAM view) : view_(view) {
    const std::wstring key = kStoredSettingsKey;
    // SOFTWARE itself always exists; its subkeys from Zoltware down may not.
    const std::size_t software = key.find(L'\\');
    // For SOFTWARE\A\B the search starts after the first separator and stores SOFTWARE\A; the full
    // path is added after the loop.
    for (std::size_t at = key.find(L'\\', software + 1); at != std::wstring::npos; at = key.find(L'\\', at + 1)) {
        paths_.push_back(key.substr(0, at));
    }
    paths_.push_back(key);
    for (const std::wstring& path : paths_) existed_.push_back(KeyExists(path));
    if (existed_.back()) ReadValues(key, values_);
}

bool StoredSettings::ReadValues(const std::wstring& path, std::vector<Value>& values) const {
    values.clear();
    RegistryKey key;
    if (FAILED(key.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_QUERY_VALUE | view_))) return false;
    DWORD count = 0, longestName = 0, longestData = 0;
    if (RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longestName,
                         &longestData, nullptr, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    for (DWORD i = 0; i < count; ++i) {
        Value value;
        // The reported longest name leaves out the terminator, hence the extra character.
        std::vector<wchar_t> name(longestName + 1, L'\0');
        DWORD nameLength = longestName + 1;
        value.bytes.resize(longestData);
        // Both lengths are in-out arguments that RegEnumValueW overwrites, so they are set afresh
        // for each value.
        DWORD size = longestData;
        if (RegEnumValueW(key.Get(), i, name.data(), &nameLength, nullptr, &value.type, value.bytes.data(), &size) !=
            ERROR_SUCCESS) {
            return false;
        }
        value.name.assign(name.data(), nameLength);
        // Cut to the size actually read, or the padding would make equal data compare as
        // different.
        value.bytes.resize(size);
        values.push_back(std::move(value));
    }
    return true;
}

bool StoredSettings::Holds(const std::vector<Value>& in, const Value& value) {
    return std::find(in.begin(), in.end(), value) != in.end();
}

bool StoredSettings::Same(const std::vector<Value>& now) const {
    // Values are looked up rather than compared by position, as the enumeration order may change.
    // The size check catches a value deleted since the snapshot.
    return now.size() == values_.size() &&
           std::all_of(now.begin(), now.end(), [&](const Value& v) { return Holds(values_, v); });
}

LSTATUS StoredSettings::Restore() const {
    const std::wstring& path = paths_.back();
    if (existed_.back()) {
        std::vector<Value> now;
        if (!ReadValues(path, now)) return ERROR_CANTREAD;
        const auto found = Holds;
        // Returning here means that unchanged settings need no write access.
        if (Same(now)) return ERROR_SUCCESS;
        RegistryKey key;
        LSTATUS status = Status(key.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_SET_VALUE | view_));
        if (status != ERROR_SUCCESS) return status;
        // With A=1, B=2 in the snapshot and A=1, B=5, C=7 now, this loop deletes C and the next
        // one rewrites only B. B is kept here because only names are compared.
        for (const Value& value : now) {
            const bool kept = std::any_of(values_.begin(), values_.end(),
                                          [&](const Value& v) { return v.name == value.name; });
            if (!kept && (status = RegDeleteValueW(key.Get(), value.name.c_str())) != ERROR_SUCCESS) return status;
        }
        for (const Value& value : values_) {
            if (found(now, value)) continue;
            status = RegSetValueExW(key.Get(), value.name.c_str(), 0, value.type, value.bytes.data(),
                                    static_cast<DWORD>(value.bytes.size()));
            if (status != ERROR_SUCCESS) return status;
        }
        return ERROR_SUCCESS;
    }
    // Keys that were not there go again, the deepest first; a parent that something else has put
    // a key or value in since stays.
    for (std::size_t i = paths_.size(); i-- > 0;) {
        // Keys that existed at the snapshot are never deleted, and one that is already gone needs
        // no work.
        if (existed_[i] || !KeyExists(paths_[i])) continue;
        LSTATUS status = ERROR_SUCCESS;
        if (i + 1 == paths_.size()) {
            // RegDeleteTreeW takes no view: it empties the key opened in ours.
            RegistryKey key;
            status = Status(key.Open(HKEY_LOCAL_MACHINE, paths_[i].c_str(), KEY_ALL_ACCESS | view_));
            // With a null subkey this removes the contents but not the key itself, which the
            // RegDeleteKeyExW call below takes away.
            if (status == ERROR_SUCCESS) status = RegDeleteTreeW(key.Get(), nullptr);
            // Windows keeps a deleted key until its last handle is closed, so ours goes first.
            key.Close();
            if (status == ERROR_SUCCESS) status = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, paths_[i].c_str(), view_, 0);
        } else if (!HasSubkeysOrValues(paths_[i])) {
            status = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, paths_[i].c_str(), view_, 0);
        }
        // A failure ends the loop, since a parent cannot be deleted while its child remains.
        if (status != ERROR_SUCCESS) return status;
    }
    return ERROR_SUCCESS;
}

LSTATUS StoredSettings::CheckWritable(REGSAM view) {
    RegistryKey key;
    // Tests access by really creating or opening the key, and a key created here stays. Take the
    // snapshot first if Restore is to remove it.
    return Status(key.Create(HKEY_LOCAL_MACHINE, kStoredSettingsKey, KEY_ALL_ACCESS | view));
}

// The registry: keys and values in one SQLite file, changed in transactions
// so that concurrent writers lose nothing and a crash leaves no half value.
// Key and value names compare case-insensitively, as on Windows.
#include <shlwapi.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "utf16.h"

namespace {

// Upper-case folding of UTF-16 units for the scripts registry names use in
// practice: ASCII, Latin-1, Greek and Cyrillic.
std::u16string Fold(const std::u16string& text) {
  std::u16string out = text;
  for (char16_t& c : out) {
    // Capitals lie 0x20 below their small letters here: 'a' (0x61) becomes 'A' (0x41). The
    // exceptions have no capital at that distance: 0xF7 is the division sign and 0x3C2 the final
    // sigma.
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) ||
        (c >= 0x430 && c <= 0x44F)) {
      c = static_cast<char16_t>(c - 0x20);
    } else if (c >= 0x450 && c <= 0x45F) {
      // This Cyrillic row has its capitals 0x50 below: 0x451 becomes 0x401.
      c = static_cast<char16_t>(c - 0x50);
    } else if (c == 0xFF) {
      // The capital of 0xFF lies outside Latin-1; subtracting 0x20 would give 0xDF, a different
      // letter.
      c = 0x178;
    }
  }
  return out;
}

// The form kept in the folded columns and used for every lookup of a key or value. If Fold
// changes, stored names that would now fold differently can no longer be found.
std::string FoldedUtf8(const std::u16string& text) {
  std::u16string folded = Fold(text);
  return platform::ToUtf8(folded.c_str());
}

// Returns an empty path when no variable gives a place, which Open reports as ERROR_CANTOPEN. A
// path from PLYX_REGISTRY is used as it stands and its folders are not created; a relative
// XDG_DATA_HOME is passed over in favour of HOME.
std::string StorePath(bool create) {
  if (const char* path = std::getenv("PLYX_REGISTRY"); path != nullptr && *path != '\0') return path;
  std::string base;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') {
    base = data;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    base = std::string(home) + "/.local/share";
  } else {
    return {};
  }
  // A writer makes the folders along the way; a reader never writes.
  const std::string dir = base + "/plyx";
  if (create) {
    // For "/a/b/plyx" this makes "/", "/a" and "/a/b", and the call after the loop makes the last
    // folder. Results are ignored because existing folders fail harmlessly, and a real failure
    // shows when the file is opened.
    for (std::size_t at = 1; at != std::string::npos; at = dir.find('/', at + 1))
      mkdir(dir.substr(0, at).c_str(), 0700);
    mkdir(dir.c_str(), 0700);
  }
  return dir + "/registry.sqlite";
}

// Doubles as the handle check of the public calls: null means the key is not one of the three
// roots.
const char* RootName(HKEY key) {
  if (key == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  if (key == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (key == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  return nullptr;
}

// One connection for the length of one call.
class Store {
 public:
  // SQLite can hand back a connection even when opening failed, so it is closed whenever it is
  // set. sqlite3_close refuses while a statement is still open, so finalize each prepared
  // statement before the Store goes out of scope.
  ~Store() {
    if (db_ != nullptr) sqlite3_close(db_);
  }

  LSTATUS Open(bool create) {
    const std::string path = StorePath(create);
    if (path.empty()) return ERROR_CANTOPEN;
    // SQLITE_OPEN_NOMUTEX drops SQLite's own locking of the connection, so a Store must not be
    // shared between threads.
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      return create ? ERROR_CANTOPEN : ERROR_FILE_NOT_FOUND;
    }
    // Waits up to 10 seconds for another connection's lock before a statement fails as busy.
    sqlite3_busy_timeout(db_, 10000);
    if (!create) return ERROR_SUCCESS;
    // The spelling as written stays in name, while uniqueness rests on folded: one key per parent
    // and one value per key, whatever the case. No foreign key ties vals to keys, so whoever
    // deletes a key must delete its values too.
    return Exec(
               "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL,"
               " folded TEXT NOT NULL, UNIQUE(parent, folded));"
               "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name TEXT NOT NULL, folded TEXT NOT NULL,"
               " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, folded));")
               ? ERROR_SUCCESS
               : ERROR_CANTOPEN;
  }

  bool Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

  // The id of a child key, 0 when missing; with create, made when missing.
  sqlite3_int64 Child(sqlite3_int64 parent, const std::u16string& name, bool create) {
    const std::string folded = FoldedUtf8(name);
    sqlite3_int64 id = 0;
    Query("SELECT id FROM keys WHERE parent = ? AND folded = ?", parent, folded,
          [&](sqlite3_stmt* s) { id = sqlite3_column_int64(s, 0); });
    // A failed lookup also leaves 0. With create the insert is then tried, and the UNIQUE rule
    // keeps it from adding a second key of that name.
    if (id != 0 || !create) return id;
    sqlite3_stmt* insert = Prepare("INSERT INTO keys(parent, name, folded) VALUES(?, ?, ?)");
    if (insert == nullptr) return 0;
    sqlite3_bind_int64(insert, 1, parent);
    const std::string utf8 = platform::ToUtf8(name.c_str());
    sqlite3_bind_text(insert, 2, utf8.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, folded.c_str(), -1, SQLITE_TRANSIENT);
    const bool done = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_finalize(insert);
    // The last row id belongs to this connection, so inserts by other processes cannot change it.
    return done ? sqlite3_last_insert_rowid(db_) : 0;
  }

  // Walks root\path; 0 when some key on the way is missing (and !create).
  LSTATUS Resolve(HKEY root, LPCWSTR path, bool create, sqlite3_int64& id) {
    const char* rootName = RootName(root);
    if (rootName == nullptr) return ERROR_INVALID_HANDLE;
    // Roots are children of parent 0. SQLite numbers new rows from 1, so 0 stays free to mean
    // "missing".
    id = Child(0, platform::ToUtf16(rootName), true);
    if (id == 0) return ERROR_CANTWRITE;
    if (path == nullptr) return ERROR_SUCCESS;
    const std::u16string full(path);
    if (!full.empty() && full[0] == u'\\') return ERROR_BAD_PATHNAME;
    std::size_t start = 0;
    while (start < full.size()) {
      std::size_t end = full.find(u'\\', start);
      if (end == std::u16string::npos) end = full.size();
      if (end > start) {
        id = Child(id, full.substr(start, end - start), create);
        // With create, keys made earlier on the path are still in the open transaction; the caller
        // has to roll back to be rid of them.
        if (id == 0) return create ? ERROR_CANTWRITE : ERROR_FILE_NOT_FOUND;
      }
      start = end + 1;
    }
    return ERROR_SUCCESS;
  }

  // Null when the SQL cannot be compiled, for instance because a table is missing. The caller owns
  // the statement and must finalize it.
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    return sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) == SQLITE_OK ? statement : nullptr;
  }

  // Binds key to the first placeholder and text to the second, then calls onRow for each row.
  // Pointers that onRow gets from a column die at the next step, so it must copy what it keeps.
  template <typename OnRow>
  bool Query(const char* sql, sqlite3_int64 key, const std::string& text, OnRow onRow) {
    sqlite3_stmt* statement = Prepare(sql);
    if (statement == nullptr) return false;
    sqlite3_bind_int64(statement, 1, key);
    sqlite3_bind_text(statement, 2, text.c_str(), -1, SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) onRow(statement);
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE;
  }

  sqlite3* db() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// Replaces each %NAME% in a UTF-16 string value by that environment
// variable; unknown names stay as they are.
void ExpandEnvironment(std::vector<BYTE>& data) {
  // Two bytes make one unit, and an odd last byte is dropped. The copy avoids reading the byte
  // vector as char16_t.
  std::u16string text(data.size() / 2, u'\0');
  std::memcpy(text.data(), data.data(), text.size() * 2);
  while (!text.empty() && text.back() == 0) text.pop_back();
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    // A '%' without a partner is copied as an ordinary character. Inserted values are not scanned
    // again, so a '%' inside a variable's value expands nothing.
    const std::size_t end = text[i] == u'%' ? text.find(u'%', i + 1) : std::u16string::npos;
    if (end == std::u16string::npos) {
      out += text[i++];
      continue;
    }
    const std::string name = platform::ToUtf8(text.substr(i + 1, end - i - 1).c_str());
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    // An unknown name is copied with both its signs, and "%%" has an empty name and stays "%%".
    // The closing sign is used up either way: with A unset, "%A%B%" gives "%A%" and then a plain
    // "B%".
    out += value != nullptr ? platform::ToUtf16(value) : text.substr(i, end - i + 1);
    i = end + 1;
  }
  // Exactly one terminator is written, however many were stored: "A%X%" with X set to "bc" becomes
  // "Abc" and a null, 8 bytes.
  out += u'\0';
  data.resize(out.size() * 2);
  std::memcpy(data.data(), out.data(), data.size());
}

// A null and an empty name are the same value, the key's unnamed default.
std::u16string ValueName(LPCWSTR name) { return name != nullptr ? std::u16string(name) : std::u16string(); }

}  // namespace

// Creates the store, the keys on the path and the value as needed, in one transaction. The bytes
// are stored as given: no terminator is added to a string, and the type is not checked against the
// data.
STDAPI_(LSTATUS)
SHSetValueW(HKEY hkey, LPCWSTR pszSubKey, LPCWSTR pszValue, DWORD dwType, LPCVOID pvData, DWORD cbData) {
  if (RootName(hkey) == nullptr) return ERROR_INVALID_HANDLE;
  if (pvData == nullptr && cbData != 0) return ERROR_INVALID_PARAMETER;
  Store store;
  if (const LSTATUS status = store.Open(true); status != ERROR_SUCCESS) return status;
  // IMMEDIATE takes the write lock at once, so no other writer can come between looking up a key
  // and inserting it.
  if (!store.Exec("BEGIN IMMEDIATE")) return ERROR_CANTWRITE;
  sqlite3_int64 key = 0;
  LSTATUS status = store.Resolve(hkey, pszSubKey, true, key);
  if (status == ERROR_SUCCESS) {
    // REPLACE removes the row with the same key and folded name first: setting "NAME" after "name"
    // leaves one value, in the newer spelling.
    sqlite3_stmt* upsert =
        store.Prepare("INSERT OR REPLACE INTO vals(key, name, folded, type, data) VALUES(?,?,?,?,?)");
    const std::u16string name = ValueName(pszValue);
    const std::string utf8 = platform::ToUtf8(name.c_str());
    const std::string folded = FoldedUtf8(name);
    // Failure is assumed until the step reports that the row was written.
    status = ERROR_CANTWRITE;
    if (upsert != nullptr) {
      sqlite3_bind_int64(upsert, 1, key);
      sqlite3_bind_text(upsert, 2, utf8.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(upsert, 3, folded.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(upsert, 4, dwType);
      // A null pointer would bind SQL NULL, which the NOT NULL column rejects; an empty value is
      // therefore bound as a blob of length 0.
      sqlite3_bind_blob(upsert, 5, cbData != 0 ? pvData : "", static_cast<int>(cbData), SQLITE_TRANSIENT);
      if (sqlite3_step(upsert) == SQLITE_DONE) status = ERROR_SUCCESS;
      sqlite3_finalize(upsert);
    }
  }
  // Rolling back also drops the keys Resolve made on the way, and ends the transaction when COMMIT
  // itself failed.
  if (status != ERROR_SUCCESS || !store.Exec("COMMIT")) {
    store.Exec("ROLLBACK");
    return status != ERROR_SUCCESS ? status : static_cast<LSTATUS>(ERROR_CANTWRITE);
  }
  return ERROR_SUCCESS;
}

EXTERN_C LSTATUS WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  if (RootName(hKey) == nullptr) return ERROR_INVALID_HANDLE;
  Store store;
  // Opened for creation so that the tables exist for the statements below; a key that is not there
  // is still reported by Resolve as ERROR_FILE_NOT_FOUND.
  if (store.Open(true) != ERROR_SUCCESS) return ERROR_FILE_NOT_FOUND;
  if (!store.Exec("BEGIN IMMEDIATE")) return ERROR_CANTWRITE;
  sqlite3_int64 key = 0;
  LSTATUS status = store.Resolve(hKey, lpSubKey, false, key);
  if (status == ERROR_SUCCESS) {
    // The key and everything below it; for a null or empty path, what lies
    // below the key but not the key itself.
    const bool keepKey = lpSubKey == nullptr || *lpSubKey == 0;
    // Starts with the key's own id and adds the children of each id found until a level brings no
    // more.
    sqlite3_stmt* tree = store.Prepare(
        "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN tree t ON k.parent = t.id) "
        "SELECT id FROM tree");
    // The ids are gathered and the query closed before anything is deleted, so the walk never
    // reads a table that is changing under it.
    std::vector<sqlite3_int64> ids;
    if (tree != nullptr) {
      sqlite3_bind_int64(tree, 1, key);
      while (sqlite3_step(tree) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(tree, 0));
      sqlite3_finalize(tree);
    }
    for (sqlite3_int64 id : ids) {
      sqlite3_stmt* values = store.Prepare("DELETE FROM vals WHERE key = ?");
      sqlite3_stmt* keys = store.Prepare("DELETE FROM keys WHERE id = ?");
      if (values == nullptr || keys == nullptr) status = ERROR_CANTWRITE;
      if (values != nullptr) {
        sqlite3_bind_int64(values, 1, id);
        if (sqlite3_step(values) != SQLITE_DONE) status = ERROR_CANTWRITE;
      }
      // A kept key still loses its values, deleted above; only its row in keys stays.
      if (keys != nullptr && !(keepKey && id == key)) {
        sqlite3_bind_int64(keys, 1, id);
        if (sqlite3_step(keys) != SQLITE_DONE) status = ERROR_CANTWRITE;
      }
      // Finalizing null does nothing, so a statement that failed to prepare needs no check.
      sqlite3_finalize(values);
      sqlite3_finalize(keys);
    }
  }
  if (status != ERROR_SUCCESS || !store.Exec("COMMIT")) {
    store.Exec("ROLLBACK");
    return status != ERROR_SUCCESS ? status : static_cast<LSTATUS>(ERROR_CANTWRITE);
  }
  return ERROR_SUCCESS;
}

EXTERN_C LSTATUS WINAPI RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType,
                                     PVOID pvData, LPDWORD pcbData) {
  if (RootName(hkey) == nullptr) return ERROR_INVALID_HANDLE;
  if (pvData != nullptr && pcbData == nullptr) return ERROR_INVALID_PARAMETER;
  // Asking for REG_EXPAND_SZ alone makes sense only without expansion.
  const DWORD requested = dwFlags & RRF_RT_ANY;
  // Any mask short of RRF_RT_ANY that holds the REG_EXPAND_SZ bit is refused, even when other
  // types are asked for beside it.
  if (requested != RRF_RT_ANY && (requested & RRF_RT_REG_EXPAND_SZ) != 0 && (dwFlags & RRF_NOEXPAND) == 0) {
    return ERROR_INVALID_PARAMETER;
  }
  Store store;
  if (store.Open(false) != ERROR_SUCCESS) return ERROR_FILE_NOT_FOUND;
  sqlite3_int64 key = 0;
  if (const LSTATUS status = store.Resolve(hkey, lpSubKey, false, key); status != ERROR_SUCCESS) return status;
  bool found = false;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  store.Query("SELECT type, data FROM vals WHERE key = ? AND folded = ?", key, FoldedUtf8(ValueName(lpValue)),
              [&](sqlite3_stmt* s) {
                found = true;
                type = static_cast<DWORD>(sqlite3_column_int64(s, 0));
                const auto* bytes = static_cast<const BYTE*>(sqlite3_column_blob(s, 1));
                // The blob belongs to the statement and is gone once Query finalizes it, hence the
                // copy. An empty blob comes back as a null pointer with length 0, which gives an
                // empty vector.
                data.assign(bytes, bytes + sqlite3_column_bytes(s, 1));
              });
  if (!found) return ERROR_FILE_NOT_FOUND;
  // Expansion comes before the type check, so an expandable string satisfies a caller asking for
  // RRF_RT_REG_SZ. With RRF_NOEXPAND it keeps its type and needs the REG_EXPAND_SZ bit.
  if (type == REG_EXPAND_SZ && (dwFlags & RRF_NOEXPAND) == 0) {
    ExpandEnvironment(data);
    type = REG_SZ;
  }
  const DWORD allowed = dwFlags & RRF_RT_ANY;
  // A stored type outside this list maps to 0 and is refused even under RRF_RT_ANY.
  const DWORD typeFlag = type == REG_NONE        ? RRF_RT_REG_NONE
                         : type == REG_SZ        ? RRF_RT_REG_SZ
                         : type == REG_EXPAND_SZ ? RRF_RT_REG_EXPAND_SZ
                         : type == REG_BINARY    ? RRF_RT_REG_BINARY
                         : type == REG_DWORD     ? RRF_RT_REG_DWORD
                         : type == REG_MULTI_SZ  ? RRF_RT_REG_MULTI_SZ
                         : type == REG_QWORD     ? RRF_RT_REG_QWORD
                                                 : 0;
  if ((allowed & typeFlag) == 0) return ERROR_UNSUPPORTED_TYPE;
  // Set before the size is looked at, so a size query or a short buffer still learns the type.
  if (pdwType != nullptr) *pdwType = type;
  const DWORD size = static_cast<DWORD>(data.size());
  if (pcbData == nullptr) return ERROR_SUCCESS;
  if (pvData == nullptr) {
    *pcbData = size;
    return ERROR_SUCCESS;
  }
  // The buffer stays untouched and the caller learns the size to retry with: "abc" stored with its
  // terminator takes 8 bytes, so a size of 6 comes back as 8 with ERROR_MORE_DATA.
  if (*pcbData < size) {
    *pcbData = size;
    return ERROR_MORE_DATA;
  }
  if (size != 0) std::memcpy(pvData, data.data(), size);
  *pcbData = size;
  return ERROR_SUCCESS;
}

// The store as a file: the one that the host wrote for a few of the recorded sessions, damaged in
// its bytes, its format marker, its schema or its rows, read by `vigild status` and by the host's
// start. The start never fails for it, and leaves a file that `vigild status` can read.
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>

#include "fuzz/DamagedStore.h"
#include "vigild/Store.h"
#include "vigild/StoredState.h"

// The C library's own allocator, which the sanitizers leave alone.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);
extern "C" void __libc_free(void* block);

namespace Testing {
namespace {

namespace fs = std::filesystem;
using Vigild::Sqlite::Database;

// SQLite is the system's, built without the sanitizers, so they check none of its own memory; yet
// serving its allocations took a quarter of each input. It gets the C library's heap, with the size
// of each block before it. What it copies to or from our memory is still checked.
struct SqliteHeap {
  static constexpr size_t header = 16;

  static void* allocate(int size) {
    auto* const block = static_cast<char*>(__libc_malloc(header + size_t(size)));
    return block != nullptr ? remember(block, size) : nullptr;
  }
  static void release(void* block) { __libc_free(static_cast<char*>(block) - header); }
  static void* resize(void* block, int size) {
    auto* const moved = static_cast<char*>(
        __libc_realloc(static_cast<char*>(block) - header, header + size_t(size)));
    return moved != nullptr ? remember(moved, size) : nullptr;
  }
  static int size(void* block) {
    int size = 0;
    std::memcpy(&size, static_cast<char*>(block) - header, sizeof size);
    return size;
  }
  static int roundUp(int size) { return (size + 7) & ~7; }
  static int initialize(void*) { return SQLITE_OK; }
  static void shutDown(void*) {}

  static void* remember(char* block, int size) {
    std::memcpy(block, &size, sizeof size);
    return block + header;
  }

  SqliteHeap() {
    static sqlite3_mem_methods const methods{allocate, release,    resize,   size,
                                             roundUp,  initialize, shutDown, nullptr};
    ZEM_ASSERT(sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK);
  }
} const sqliteHeap;

Octets contentOf(fs::path const& file) {
  std::ifstream stream(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), {}};
}

void write(fs::path const& file, Pelix::Bytes bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<char const*>(bytes.data()), std::ssize(bytes));
}

// A directory of the process's own, gone when it ends: in memory where it can be, as writing to a
// disk would cost more than all the rest of an input.
class Directory {
public:
  Directory()
      : path_((fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
              fmt::format("vigil-fuzz-store-{}", getpid())) {
    fs::remove_all(path_);
    fs::create_directory(path_);
  }
  ~Directory() { fs::remove_all(path_); }

  fs::path const& path() const { return path_; }
  fs::path file() const { return path_ / Vigild::storeFileName; }

  // Empty, as a host finds it before its first start.
  void clear() const {
    for (auto const& entry : fs::directory_iterator(path_)) {
      fs::remove(entry);
    }
  }

private:
  fs::path path_;
};

// The rows of the recorded store that name one peer, and the rows that name none: a store of a few
// pages. Each row of a session names its peer, in its key or in its value.
Recording::Store smallStore() {
  Recording::Store const& recorded = Recording::get().store;
  Recording::Store small;
  for (auto const& [table, rows] : recorded) {
    for (auto const& [key, value] : rows) {
      bool const named = (key + value).find("10.0.0.2") != std::string::npos;
      if (named || (key + value).find(R"("ip":)") == std::string::npos) {
        small[table].emplace(key, value);
      }
    }
  }
  return small;
}

// As the host wrote it.
Octets const& pristine(Directory const& directory) {
  static Octets const bytes = [&] {
    directory.clear();
    auto const em = Zem::make<Orbis::EntityManager>();
    auto const tables = Vigild::storedTables(*em);
    for (auto const& [name, rows] : smallStore()) {
      auto const table = std::ranges::find(tables, name, &Orbis::Table::name);
      for (auto const& [key, value] : rows) {
        (*table)->assign(key, value);
      }
    }
    Vigild::Store(directory.path(), *em).flush();
    return contentOf(directory.file());
  }();
  return bytes;
}

void damageBytes(Input& input, Octets& file) {
  switch (input.below(4)) {
  case 0: {
    // Its header, with the format marker and the page size.
    Octets const header(file.begin(), file.begin() + 100);
    Octets const damaged = input.damaged(header, {});
    std::ranges::copy(Pelix::Bytes(damaged).first(std::min<size_t>(damaged.size(), 100)),
                      file.begin());
    return;
  }
  case 1:
    file.resize(input.oneIn(2) ? file.size() / 4096 * 2048 : input.below(file.size()));
    return;
  default:
    for (size_t edits = 1 + input.below(4); edits > 0; --edits) {
      file[input.word() % file.size()] = input.byte();
    }
  }
}

using Rows = std::vector<std::tuple<std::string, std::string, std::string>>;

// The id, key and value of each row of the store as the host wrote it, the file that every input
// starts from.
Rows const& pristineRows(fs::path const& file) {
  static Rows const rows = [&] {
    Rows found;
    Database database(file, Database::Access::read);
    auto select = database.prepare("SELECT id, key, value FROM state");
    while (select.step()) {
      found.emplace_back(select.text(0), select.text(1), select.text(2));
    }
    return found;
  }();
  return rows;
}

// With SQL, as something other than the host might, in the store as the host wrote it.
void damageContent(Input& input, fs::path const& file) {
  Rows const& rows = pristineRows(file);
  Database database(file, Database::Access::write);
  auto const& [id, key, value] = input.pick(rows);
  switch (input.below(6)) {
  case 0: {
    auto update = database.prepare("UPDATE state SET value = ? WHERE id = ?");
    std::string const edited = editedRow(input, value, 1 + input.below(3));
    update.bind({edited, id});
    update.step();
    return;
  }
  case 1: {
    auto update = database.prepare("UPDATE state SET key = ? WHERE id = ?");
    std::string other = std::get<1>(input.pick(rows));
    other += other == key ? "x" : "";
    update.bind({other, id});
    update.step();
    return;
  }
  case 2:
    return database.execute(fmt::format("PRAGMA user_version = {}", input.number()).c_str());
  case 3:
    return database.execute("ALTER TABLE state RENAME COLUMN value TO text");
  case 4:
    return database.execute("DROP TABLE state");
  default: {
    auto remove = database.prepare("DELETE FROM state WHERE id = ?");
    remove.bind({id});
    remove.step();
  }
  }
}

// What `vigild status` reads, or the error that it reports.
void readAsStatus(Directory const& directory) {
  auto const em = Zem::make<Orbis::EntityManager>();
  try {
    Vigild::readStore(directory.path(), *em);
  } catch (std::exception const&) {
  }
}

// All that a reader's result depends on: the store and its log, each as it is or missing. The index
// of the log is left out, as the first connection to open the store builds it anew.
Octets readerView(Directory const& directory) {
  Octets view;
  for (char const* const suffix : {"", "-wal"}) {
    fs::path const file = directory.file().string() + suffix;
    std::error_code missing;
    auto const size = fs::file_size(file, missing);
    view.push_back(missing ? 0 : 1);
    if (!missing) {
      size_t const start = view.size();
      view.resize(start + size);
      std::ifstream(file, std::ios::binary)
          .read(reinterpret_cast<char*>(view.data() + start), std::streamsize(size));
    }
  }
  return view;
}

// Most starts set a damaged store aside and write the same empty one, which need not be read again:
// a read of the same bytes has the same outcome. The few kept are those read most recently.
void requireReadable(Directory const& directory) {
  static std::deque<Octets> readable;
  Octets view = readerView(directory);
  if (auto const known = std::ranges::find(readable, view); known != readable.end()) {
    std::rotate(readable.begin(), known, known + 1);
    return;
  }
  auto const em = Zem::make<Orbis::EntityManager>();
  try {
    Vigild::readStore(directory.path(), *em);
  } catch (std::exception const& error) {
    ZEM_FATAL(fmt::format("the store that the host started with is unreadable: {}", error.what()));
  }
  readable.push_front(std::move(view));
  if (readable.size() > 8) {
    readable.pop_back();
  }
}

void run(Input& input) {
  static ManualClock clock;
  static Directory const directory;
  LogCapture const log;
  Octets file = pristine(directory);
  directory.clear();
  if (input.oneIn(2)) {
    damageBytes(input, file);
    write(directory.file(), file);
  } else {
    write(directory.file(), file);
    try {
      damageContent(input, directory.file());
    } catch (Vigild::Sqlite::Error const&) {
      // Damage that SQLite refuses to make.
    }
  }
  readAsStatus(directory);
  {
    auto const em = Zem::make<Orbis::EntityManager>();
    Vigild::Store store(directory.path(), *em);
    store.flush();
  }
  // What it started with, or set aside and wrote again.
  requireReadable(directory);
  // So that the next input finds the directory as this one did, whatever it left there.
  directory.clear();
}

} // namespace
} // namespace Testing

// Recording where each block was allocated and freed took a fifth of each input, as the reads
// allocate a node for every field of every row. A fault is still caught and reported where it
// happens; ASAN_OPTIONS=malloc_context_size=30 on its replay brings those stacks back.
extern "C" char const* __asan_default_options() {
  return "malloc_context_size=1";
}

extern "C" int LLVMFuzzerTestOneInput(U8 const* data, size_t size) {
  Testing::Input input(data, size);
  Testing::run(input);
  return 0;
}

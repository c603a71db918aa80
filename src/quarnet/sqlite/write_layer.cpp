/*
 * Wraps SQLite's default file layer so that a function can refuse a write before it touches the
 * file. The constructor registers a copy of that layer under a name of its own, x_open sets up
 * each file with a table of forwarding methods, and x_write alone stops to ask offer() first. The
 * WriteLayer must outlive each file opened through it, since the files and the registration hold
 * plain pointers to it.
 */
#include "quarnet/sqlite/write_layer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace quarnet::sqlite {

namespace {

// A file opened through the layer: the layer, then SQLite's own file right behind it.
struct File {
  sqlite3_file base;
  WriteLayer* layer;
};
// Steps over one File to reach SQLite's own file object; this holds only because szOsFile reserves
// room for both in one block.
sqlite3_file* real(sqlite3_file* f) {
  return reinterpret_cast<sqlite3_file*>(reinterpret_cast<File*>(f) + 1);
}
const sqlite3_io_methods& of(sqlite3_file* f) { return *real(f)->pMethods; }

int x_close(sqlite3_file* f) { return of(f).xClose(real(f)); }
int x_read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return of(f).xRead(real(f), b, n, o); }
int x_write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  const int rc = reinterpret_cast<File*>(f)->layer->offer(b, n);
  return rc != SQLITE_OK ? rc : of(f).xWrite(real(f), b, n, o);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 n) { return of(f).xTruncate(real(f), n); }
int x_sync(sqlite3_file* f, int flags) { return of(f).xSync(real(f), flags); }
int x_size(sqlite3_file* f, sqlite3_int64* n) { return of(f).xFileSize(real(f), n); }
int x_lock(sqlite3_file* f, int l) { return of(f).xLock(real(f), l); }
int x_unlock(sqlite3_file* f, int l) { return of(f).xUnlock(real(f), l); }
int x_reserved(sqlite3_file* f, int* r) { return of(f).xCheckReservedLock(real(f), r); }
int x_control(sqlite3_file* f, int op, void* a) { return of(f).xFileControl(real(f), op, a); }
int x_sector(sqlite3_file* f) { return of(f).xSectorSize(real(f)); }
int x_device(sqlite3_file* f) { return of(f).xDeviceCharacteristics(real(f)); }
int x_shm_map(sqlite3_file* f, int i, int n, int w, void volatile** p) {
  return of(f).xShmMap(real(f), i, n, w, p);
}
int x_shm_lock(sqlite3_file* f, int o, int n, int fl) { return of(f).xShmLock(real(f), o, n, fl); }
void x_shm_barrier(sqlite3_file* f) { of(f).xShmBarrier(real(f)); }
int x_shm_unmap(sqlite3_file* f, int d) { return of(f).xShmUnmap(real(f), d); }
int x_fetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return of(f).xFetch(real(f), o, n, p); }
int x_unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return of(f).xUnfetch(real(f), o, p); }

// One table per version of SQLite's own methods: the layer offers what the file under it offers.
constexpr sqlite3_io_methods metodos(int versao) {
  return {versao,      x_close,   x_read,     x_write,       x_truncate,  x_sync,   x_size,
          x_lock,      x_unlock,  x_reserved, x_control,     x_sector,    x_device, x_shm_map,
          x_shm_lock,  x_shm_barrier, x_shm_unmap, x_fetch, x_unfetch};
}
constexpr sqlite3_io_methods kMetodos[] = {metodos(1), metodos(2), metodos(3)};

int x_open(sqlite3_vfs* vfs, sqlite3_filename nome, sqlite3_file* f, int flags, int* saida) {
  auto* arquivo = reinterpret_cast<File*>(f);
  auto* layer = static_cast<WriteLayer*>(vfs->pAppData);
  // SQLite calls xClose whenever pMethods is set, even after a failed open, so it starts null and
  // is set below by what the inner open left, not by rc.
  arquivo->base.pMethods = nullptr;
  arquivo->layer = layer;
  const int rc = layer->base()->xOpen(layer->base(), nome, real(f), flags, saida);
  if (const sqlite3_io_methods* m = real(f)->pMethods) {
    // Clamped to the tables that exist: version 2 takes kMetodos[1], a version 4 would take
    // kMetodos[2].
    const int versao = m->iVersion < 1 ? 1 : m->iVersion > 3 ? 3 : m->iVersion;
    arquivo->base.pMethods = &kMetodos[versao - 1];
  }
  return rc;
}

std::atomic<uint64_t> g_camadas{0};

}  // namespace

WriteLayer::WriteLayer(platform::WriteFn write) : write_(std::move(write)) {
  base_ = sqlite3_vfs_find(nullptr);
  if (!base_) throw std::runtime_error("SQLite has no file layer to stand on");
  null_fd_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open /dev/null");
  // SQLite finds layers by name, so the counter keeps layers that are alive together apart.
  name_ = "quarnet-escrita-" + std::to_string(++g_camadas);
  vfs_ = *base_;
  vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
  vfs_.zName = name_.c_str();
  // x_open gets its layer back from here; it hands base() to the inner open, which thus sees its
  // own pAppData.
  vfs_.pAppData = this;
  vfs_.pNext = nullptr;
  vfs_.xOpen = x_open;
  // Registered last, so a throw above leaves nothing behind; 0 keeps it from becoming the default
  // for other connections.
  sqlite3_vfs_register(&vfs_, 0);
}

WriteLayer::~WriteLayer() {
  sqlite3_vfs_unregister(&vfs_);
  ::close(null_fd_);
}

int WriteLayer::offer(const void* data, int n) {
  const auto* p = static_cast<const char*>(data);
  std::size_t falta = n > 0 ? static_cast<std::size_t>(n) : 0;
  while (falta > 0) {
    // Cleared so that a failure that sets no errno is not judged by a stale one; it counts as
    // ENOSPC below.
    errno = 0;
    const ssize_t w = write_(null_fd_, p, falta);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write that takes nothing is a full disk, as platform::write_all counts it.
      if (w == 0 || errno == 0) errno = ENOSPC;
      return errno == ENOSPC || errno == EDQUOT ? SQLITE_FULL : SQLITE_IOERR_WRITE;
    }
    // A partial write goes on with the rest: 1000 of 4096 bytes taken leaves 3096 to offer.
    p += w;
    falta -= static_cast<std::size_t>(w);
  }
  return SQLITE_OK;
}

}  // namespace quarnet::sqlite

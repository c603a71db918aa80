#pragma once
// A file layer in front of SQLite's own, for the bank's tests: it calls `antes_de_gravar` before
// each write and `depois_de_sincronizar` after each sync of a main database file or a write-ahead
// log opened through it, told which of the two; everything else goes straight to SQLite's own
// layer. Registered by name (the connections that name it go through it) or as the default one.
#include <sqlite3.h>

#include <functional>

#include "quarnet/sqlite/connection.hpp"

namespace quarnet::factory::bank::teste {

enum class ArquivoDoBanco { principal, log, outro };

struct CamadaDeArquivos {
  std::function<void(ArquivoDoBanco)> antes_de_gravar;
  std::function<void(ArquivoDoBanco)> depois_de_sincronizar;
};

inline CamadaDeArquivos& camada_de_arquivos() {
  static CamadaDeArquivos c;
  return c;
}

namespace camada {

inline sqlite3_vfs*& base() {
  static sqlite3_vfs* b = nullptr;
  return b;
}

struct Arquivo {
  sqlite3_file pai;
  ArquivoDoBanco tipo;
};
inline sqlite3_file* real(sqlite3_file* f) {
  return reinterpret_cast<sqlite3_file*>(reinterpret_cast<Arquivo*>(f) + 1);
}
inline ArquivoDoBanco tipo(sqlite3_file* f) { return reinterpret_cast<Arquivo*>(f)->tipo; }

inline int x_close(sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); }
inline int x_read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
  return real(f)->pMethods->xRead(real(f), b, n, o);
}
inline int x_write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  if (tipo(f) != ArquivoDoBanco::outro && camada_de_arquivos().antes_de_gravar)
    camada_de_arquivos().antes_de_gravar(tipo(f));
  return real(f)->pMethods->xWrite(real(f), b, n, o);
}
inline int x_truncate(sqlite3_file* f, sqlite3_int64 n) { return real(f)->pMethods->xTruncate(real(f), n); }
inline int x_sync(sqlite3_file* f, int flags) {
  const int rc = real(f)->pMethods->xSync(real(f), flags);
  if (tipo(f) != ArquivoDoBanco::outro && camada_de_arquivos().depois_de_sincronizar)
    camada_de_arquivos().depois_de_sincronizar(tipo(f));
  return rc;
}
inline int x_size(sqlite3_file* f, sqlite3_int64* n) { return real(f)->pMethods->xFileSize(real(f), n); }
inline int x_lock(sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); }
inline int x_unlock(sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); }
inline int x_reserved(sqlite3_file* f, int* r) { return real(f)->pMethods->xCheckReservedLock(real(f), r); }
inline int x_control(sqlite3_file* f, int op, void* a) { return real(f)->pMethods->xFileControl(real(f), op, a); }
inline int x_sector(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
inline int x_device(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
inline int x_shm_map(sqlite3_file* f, int i, int n, int w, void volatile** p) {
  return real(f)->pMethods->xShmMap(real(f), i, n, w, p);
}
inline int x_shm_lock(sqlite3_file* f, int o, int n, int fl) {
  return real(f)->pMethods->xShmLock(real(f), o, n, fl);
}
inline void x_shm_barrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
inline int x_shm_unmap(sqlite3_file* f, int d) { return real(f)->pMethods->xShmUnmap(real(f), d); }
inline int x_fetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
  return real(f)->pMethods->xFetch(real(f), o, n, p);
}
inline int x_unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return real(f)->pMethods->xUnfetch(real(f), o, p); }

inline const sqlite3_io_methods kMetodos = {
    3,         x_close,   x_read,     x_write,       x_truncate,  x_sync,   x_size,
    x_lock,    x_unlock,  x_reserved, x_control,     x_sector,    x_device, x_shm_map,
    x_shm_lock, x_shm_barrier, x_shm_unmap, x_fetch, x_unfetch};

inline int x_open(sqlite3_vfs*, const char* nome, sqlite3_file* f, int flags, int* saida) {
  auto* a = reinterpret_cast<Arquivo*>(f);
  a->pai.pMethods = nullptr;
  a->tipo = (flags & SQLITE_OPEN_MAIN_DB) != 0 ? ArquivoDoBanco::principal
            : (flags & SQLITE_OPEN_WAL) != 0   ? ArquivoDoBanco::log
                                               : ArquivoDoBanco::outro;
  const int rc = base()->xOpen(base(), nome, real(f), flags, saida);
  if (real(f)->pMethods) a->pai.pMethods = &kMetodos;
  return rc;
}

}  // namespace camada

// Puts the layer in place under the name "camada" (the default one too with `padrao`).
inline void registrar_camada_de_arquivos(bool padrao) {
  static sqlite3_vfs vfs;
  sqlite::configure_library();
  if (!camada::base()) {
    camada::base() = sqlite3_vfs_find(nullptr);
    vfs = *camada::base();
    vfs.zName = "camada";
    vfs.szOsFile = static_cast<int>(sizeof(camada::Arquivo)) + camada::base()->szOsFile;
    vfs.xOpen = camada::x_open;
    vfs.pNext = nullptr;
  }
  // Registering it again only makes it the default when asked.
  sqlite3_vfs_register(&vfs, padrao ? 1 : 0);
}

}  // namespace quarnet::factory::bank::teste

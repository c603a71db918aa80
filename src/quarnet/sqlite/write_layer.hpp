#pragma once
// A file layer of one connection over SQLite's own (the connection's files: its database, its
// write-ahead log and journals): each write is first offered to the connection's write function
// and goes on to SQLite's own layer only once that function took every byte; a write it refuses
// fails as the disk would (ENOSPC or EDQUOT: SQLITE_FULL, any other reason SQLITE_IOERR_WRITE).
// The function writes to a descriptor of /dev/null: it judges whether the disk has room, SQLite's
// layer does the writing. Everything else (locks, shared memory, reads) is SQLite's own.
#include <sqlite3.h>

#include <string>

#include "platform/files.hpp"

namespace quarnet::sqlite {

class WriteLayer {
 public:
  explicit WriteLayer(platform::WriteFn write);
  ~WriteLayer();
  WriteLayer(const WriteLayer&) = delete;
  WriteLayer& operator=(const WriteLayer&) = delete;

  // The layer's registered name, for sqlite3_open_v2.
  const char* name() const { return name_.c_str(); }
  // SQLITE_OK when the write function takes all `n` bytes, else the code the write fails with.
  int offer(const void* data, int n);
  sqlite3_vfs* base() const { return base_; }

 private:
  platform::WriteFn write_;
  int null_fd_ = -1;
  std::string name_;
  sqlite3_vfs* base_ = nullptr;
  sqlite3_vfs vfs_{};
};

}  // namespace quarnet::sqlite

#include "mozaik/zip_pack.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <zlib.h>

#include "base/cores.h"
#include "base/text.h"
#include "mozaik/deflate.h"
#include "mozaik/zip_writer.h"

namespace kl::mozaik {
namespace {

// Files up to this size, nearly all of a job's, are deflated whole by libdeflate, one
// file per thread. Larger ones are deflated by zlib in pieces, each primed with the one
// before, so that one large file keeps every thread busy; the pieces cost a few bytes
// each in the archive. Which way a file goes depends on its size alone, so the bytes
// are the same for any number of threads.
constexpr std::uint64_t wholeFileSize = 4 * 1024 * 1024;
constexpr std::uint64_t pieceSize = 256 * 1024;
constexpr unsigned piecesPerThread = 4;
// Files and pieces read ahead stay in memory with their output until written, beside
// the archive. A push writes the archive's base64 text right after, while the pieces'
// freed memory may still be the process's, so their bytes add to the push's peak: 32
// small pieces keep as many threads busy as 32 large ones, in half the memory. The
// bytes' bound is met by whole files, of which a few must be in flight at once.
constexpr unsigned mostPiecesAhead = 32;
constexpr std::uint64_t mostBytesAhead = 16 * 1024 * 1024;

using Bytes = std::shared_ptr<const std::string>;

struct Deflated {
  std::string data;
  std::uint32_t crc = 0;
  std::uint64_t length = 0;
};

// What each thread deflates with.
struct Deflaters {
  Deflater pieces;
  WholeDeflater whole;
};

using Task = std::packaged_task<Result<Deflated>(Deflaters&)>;

std::uint32_t crcOf(const std::string& input) {
  return static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(input.data()), static_cast<z_size_t>(input.size())));
}

// Threads that each own a deflater and take pieces in the order they come. A PC short
// of threads packs with those that start; with none, each piece is deflated as it is
// handed in, on the calling thread.
class DeflatePool {
 public:
  explicit DeflatePool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
      try {
        workers_.emplace_back([this] { run(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    if (workers_.empty()) here_.emplace();
  }

  ~DeflatePool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

  // A piece of a large file.
  std::future<Result<Deflated>> submit(Bytes history, Bytes input, bool last) {
    return push(Task([history = std::move(history), input = std::move(input), last](Deflaters& d) -> Result<Deflated> {
      auto data = d.pieces.compress(history ? std::string_view(*history) : std::string_view(), *input, last);
      if (!data) return fail(std::move(data.error()));
      return Deflated{std::move(*data), crcOf(*input), input->size()};
    }));
  }

  // A whole file.
  std::future<Result<Deflated>> submitWhole(Bytes input) {
    return push(Task([input = std::move(input)](Deflaters& d) -> Result<Deflated> {
      auto data = d.whole.compress(*input);
      if (!data) return fail(std::move(data.error()));
      return Deflated{std::move(*data), crcOf(*input), input->size()};
    }));
  }

 private:
  std::future<Result<Deflated>> push(Task job) {
    auto result = job.get_future();
    if (here_) {
      job(*here_);
      return result;
    }
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(job));
    }
    wake_.notify_one();
    return result;
  }

  void run() {
    Deflaters deflaters;
    for (;;) {
      Task job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job(deflaters);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::optional<Deflaters> here_;
};

struct Pending {
  const PackFile* file;
  bool first;
  bool last;
  std::uint64_t size;  // of the file's bytes in the piece
  std::future<Result<Deflated>> piece;
};

// Takes the deflated pieces in file order and writes the archive.
class Assembler {
 public:
  Assembler(std::uint64_t limit, const Error& overLimit, std::uint64_t room) : limit_(limit), overLimit_(overLimit) {
    zip_.reserve(room);
  }

  Result<> write(Pending& p) {
    auto piece = p.piece.get();
    if (!piece) return fail(std::move(piece.error()));
    if (p.first) {
      zip_.begin(p.file->name);
      crc_ = 0;
      length_ = 0;
    }
    zip_.append(piece->data);
    crc_ = static_cast<std::uint32_t>(crc32_combine(crc_, piece->crc, static_cast<z_off_t>(piece->length)));
    length_ += piece->length;
    if (p.last) {
      if (auto r = zip_.end(crc_, length_); !r) return r;
    }
    // The archive only grows: once past the limit, even in the middle of a file, it
    // stays past it, and a huge file is not read to its end.
    if (zip_.size() > limit_) return fail(overLimit_);
    return {};
  }

  Result<std::string> finish() && {
    if (auto r = zip_.finish(); !r) return fail(std::move(r.error()));
    return std::move(zip_).take();
  }

 private:
  std::uint64_t limit_;
  const Error& overLimit_;
  ZipWriter zip_;
  std::uint32_t crc_ = 0;
  std::uint64_t length_ = 0;
};

// Room for the largest archive these files can make, and for its base64 text, which a
// push writes over the archive in place. Growing the buffer by doubling instead would
// hold two copies of it at each move. Untouched room costs no memory.
std::uint64_t archiveRoom(std::span<const PackFile> files, std::uint64_t limit) {
  // Deflate's worst case: stored blocks (libdeflate's bound allows a block header per
  // 10,000 bytes), and the flush that ends each piece.
  auto deflated = [](std::uint64_t size) {
    if (size <= wholeFileSize) return size + (size / 10'000 + 1) * 5 + 16;
    return size + (size / 16383 + 1) * 5 + (size / pieceSize + 1) * 16;
  };
  std::uint64_t total = 22;  // the end of the central directory
  std::uint64_t directory = 22;
  std::uint64_t largestStep = 0;
  for (const PackFile& file : files) {
    std::error_code ec;
    std::uint64_t size = std::filesystem::file_size(pathFromUtf8(file.path), ec);
    if (ec) size = 0;
    // The local header, the data descriptor and the central directory entry.
    std::uint64_t headers = 30 + 24 + 46 + 2 * file.name.size();
    total += deflated(size) + headers;
    directory += 46 + file.name.size();
    largestStep = std::max(largestStep, deflated(std::min(size, pieceSize)) + headers);
  }
  // Packing stops at the first piece that takes the archive past the limit.
  std::uint64_t most = std::min(total, limit + largestStep + directory);
  return (most + 2) / 3 * 4;
}

// Reads what `in` holds, however much that is; false when reading fails.
bool readAll(std::ifstream& in, std::uint64_t expected, std::string& out) {
  out.resize(static_cast<size_t>(expected) + 1);  // one more, to see a file that grew
  size_t got = 0;
  for (;;) {
    in.read(out.data() + got, static_cast<std::streamsize>(out.size() - got));
    if (in.bad()) return false;
    got += static_cast<size_t>(in.gcount());
    if (got < out.size()) break;
    out.resize(out.size() * 2);
  }
  out.resize(got);
  return true;
}

}  // namespace

Error couldNotRead(std::string_view path) {
  return errorf("could not read {}. Close the job in Mozaik or save it, then push again", path);
}

unsigned packThreads() { return std::clamp(usableCores(), 1u, 32u); }

Result<std::string> packFiles(std::span<const PackFile> files, std::uint64_t limit, const Error& overLimit,
                              unsigned threads, const PackProgress& progress) {
  DeflatePool pool(threads);
  Assembler assembler(limit, overLimit, archiveRoom(files, limit));
  PackCount count{.files = files.size()};
  for (const PackFile& file : files) {
    std::error_code ec;
    count.bytes += std::filesystem::file_size(pathFromUtf8(file.path), ec);
  }
  std::deque<Pending> pending;
  std::uint64_t bytesAhead = 0;
  auto writeOldest = [&]() -> Result<> {
    Pending p = std::move(pending.front());
    pending.pop_front();
    bytesAhead -= p.size;
    if (auto r = assembler.write(p); !r) return r;
    count.bytesDone += p.size;
    count.filesDone += p.last;
    if (progress) progress(count);
    return {};
  };
  // Whatever was read before a failure goes in first, so that an archive already
  // over the limit fails as such.
  auto failAfterPending = [&](Error e) -> Result<std::string> {
    while (!pending.empty()) {
      if (auto r = writeOldest(); !r) return fail(std::move(r.error()));
    }
    return fail(std::move(e));
  };

  for (const PackFile& file : files) {
    std::filesystem::path path = pathFromUtf8(file.path);
    std::ifstream in(path, std::ios::binary);
    if (!in) return failAfterPending(couldNotRead(file.path));
    std::error_code ec;
    std::uint64_t expected = std::filesystem::file_size(path, ec);
    if (ec) expected = pieceSize;
    auto readAhead = [&](Pending next) -> Result<> {
      bytesAhead += next.size;
      pending.push_back(std::move(next));
      while (pending.size() >= std::clamp(threads * piecesPerThread, 1u, mostPiecesAhead) ||
             bytesAhead > mostBytesAhead) {
        if (auto r = writeOldest(); !r) return r;
      }
      return {};
    };
    // Only a regular file tells its size; anything else is read piece by piece.
    if (!ec && expected <= wholeFileSize && std::filesystem::is_regular_file(path, ec)) {
      auto whole = std::make_shared<std::string>();
      if (!readAll(in, expected, *whole)) return failAfterPending(couldNotRead(file.path));
      const std::uint64_t size = whole->size();
      if (auto r = readAhead({&file, true, true, size, pool.submitWhole(std::move(whole))}); !r) {
        return fail(std::move(r.error()));
      }
      continue;
    }
    std::uint64_t offset = 0;
    Bytes history;
    for (bool first = true;; first = false) {
      // Pieces end at multiples of pieceSize, so a file cuts the same way every time.
      std::uint64_t want = expected > offset ? std::min(pieceSize, expected - offset + 1) : pieceSize;
      auto piece = std::make_shared<std::string>(want, '\0');
      in.read(piece->data(), static_cast<std::streamsize>(want));
      if (in.bad()) return failAfterPending(couldNotRead(file.path));
      piece->resize(static_cast<size_t>(in.gcount()));
      offset += piece->size();
      bool last = in.eof() || in.peek() == std::ifstream::traits_type::eof();
      if (in.bad()) return failAfterPending(couldNotRead(file.path));
      Bytes input = std::move(piece);
      if (auto r = readAhead({&file, first, last, input->size(), pool.submit(history, input, last)}); !r) {
        return fail(std::move(r.error()));
      }
      if (last) break;
      history = std::move(input);
    }
  }
  while (!pending.empty()) {
    if (auto r = writeOldest(); !r) return fail(std::move(r.error()));
  }
  return std::move(assembler).finish();
}

}  // namespace kl::mozaik

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "platform/dicom/decoder_pool.h"
#include "platform/dicom/dicom_reader.h"
#include "platform/dicom/file_decoder.h"
#include "platform/dicom/wire.h"

namespace dicom {
namespace {

using Clock = std::chrono::steady_clock;

// The decoder ended (or was killed) while it owed us a reply.
struct DecoderGone {};
struct DecoderTimedOut {};

// Whether this process may copy pixels straight out of a decoder's memory;
// where it may not (a ptrace-restricted sandbox, say) they come over the
// channel.
std::atomic<bool> g_copy_from_decoder{true};

}  // namespace

std::string decoder_path() {
  if (const char* env = std::getenv("KORVEL_DECODER"); env && *env) return env;
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::filesystem::path beside = self.parent_path() / "korvel_decoder";
  if (!ec && std::filesystem::exists(beside, ec)) return beside.string();
#ifdef KORVEL_DECODER_BUILD_PATH
  // Test and tool executables of a build tree live elsewhere than the program.
  if (std::filesystem::exists(KORVEL_DECODER_BUILD_PATH, ec)) return KORVEL_DECODER_BUILD_PATH;
#endif
  return beside.string();
}

struct Reader::Impl {
  Decoder decoder;
  std::chrono::milliseconds timeout{30000};
  size_t deaths = 0;

  ~Impl() { give_back_decoder(std::move(decoder)); }

  void send_all(const void* p, size_t n) {
    const auto* c = static_cast<const char*>(p);
    while (n > 0) {
      ssize_t w = ::send(decoder.fd, c, n, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) throw DecoderGone{};
      c += w;
      n -= static_cast<size_t>(w);
    }
  }

  void recv_all(void* p, size_t n, Clock::time_point deadline) {
    auto* c = static_cast<char*>(p);
    while (n > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) throw DecoderTimedOut{};
      pollfd pfd{decoder.fd, POLLIN, 0};
      int pr = poll(&pfd, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
      if (pr < 0 && errno == EINTR) continue;
      if (pr == 0) throw DecoderTimedOut{};
      if (pr < 0) throw DecoderGone{};
      ssize_t r = ::recv(decoder.fd, c, n, 0);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (r <= 0) throw DecoderGone{};
      c += r;
      n -= static_cast<size_t>(r);
    }
  }

  template <class T> T recv_value(Clock::time_point deadline) {
    T v;
    recv_all(&v, sizeof v, deadline);
    return v;
  }

  // Copies n bytes at the decoder's address into dst. False when this
  // process is not allowed to; a bad address is a broken reply.
  bool copy_from_decoder(std::byte* dst, uint64_t address, size_t n) {
    while (n > 0) {
      iovec local{dst, n};
      iovec remote{reinterpret_cast<void*>(static_cast<uintptr_t>(address)), n};
      ssize_t r = process_vm_readv(decoder.pid, &local, 1, &remote, 1, 0);
      if (r < 0 && (errno == EPERM || errno == ENOSYS || errno == EACCES)) return false;
      if (r <= 0) throw DecoderGone{};
      dst += r;
      address += static_cast<uint64_t>(r);
      n -= static_cast<size_t>(r);
    }
    return true;
  }

  // nullopt when the pixels must be asked for again over the channel.
  std::optional<DicomFile> exchange(const std::string& path, Clock::time_point deadline, wire::PixelMode mode) {
    uint32_t len = static_cast<uint32_t>(path.size());
    send_all(&len, sizeof len);
    send_all(path.data(), path.size());
    send_all(&mode, sizeof mode);
    uint32_t status = recv_value<uint32_t>(deadline);
    if (status == wire::error) {
      uint32_t n = recv_value<uint32_t>(deadline);
      if (n > (1u << 20)) throw DecoderGone{};
      std::string msg(n, '\0');
      recv_all(msg.data(), n, deadline);
      throw ReadError("cannot read " + path + ": " + msg);
    }
    if (status != wire::ok) throw DecoderGone{};
    uint64_t meta_len = recv_value<uint64_t>(deadline);
    if (meta_len > (uint64_t{1} << 32)) throw DecoderGone{};
    std::string meta(meta_len, '\0');
    recv_all(meta.data(), meta.size(), deadline);
    uint64_t pixel_len = recv_value<uint64_t>(deadline);
    if (pixel_len > (uint64_t{4} << 30)) throw DecoderGone{};
    // The pixels land straight in the buffer the image and the Pixel Data
    // element share.
    std::shared_ptr<arr::Buffer> pixels;
    HighBits high;
    if (pixel_len > 0) {
      pixels = std::make_shared<arr::Buffer>(static_cast<size_t>(pixel_len));
      uint64_t address = 0;
      if (mode == wire::address) address = recv_value<uint64_t>(deadline);
      else recv_all(pixels->data(), pixels->size(), deadline);
      high.unused = recv_value<uint8_t>(deadline);
      high.sign = recv_value<uint8_t>(deadline) != 0;
      if (mode == wire::address && !copy_from_decoder(pixels->data(), address, pixels->size())) {
        g_copy_from_decoder = false;
        return std::nullopt;  // the reply was read to its end: ask again
      }
    }
    DicomFile f = wire::decode_file(meta, pixels);
    if (high.unused > 0) {
      // Left to this side by the decoder, which hands the samples over as
      // the file has them.
      const bool sixteen = f.pixels && (f.pixels->dtype() == arr::DType::u16 || f.pixels->dtype() == arr::DType::i16);
      if (!sixteen || high.unused >= 16) throw ReadError("the decoder sent a malformed reply");
      fix_high_bits(reinterpret_cast<uint16_t*>(pixels->data()), f.pixels->size(), high);
    }
    return f;
  }

  DicomFile read(const std::string& given) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(given, ec);
    std::string path = ec ? given : abs.string();
    if (path.size() > (1u << 20)) throw ReadError("cannot read " + given + ": the path is too long");
    // A decoder that ended between two reads is replaced without a word.
    if (decoder.valid() && !decoder_is_idle(decoder)) reap_decoder(decoder, true);
    if (!decoder.valid()) decoder = take_decoder();
    Clock::time_point deadline = Clock::now() + timeout;
    try {
      if (g_copy_from_decoder)
        if (std::optional<DicomFile> f = exchange(path, deadline, wire::address)) return std::move(*f);
      return *exchange(path, deadline, wire::bytes);
    } catch (const DecoderGone&) {
      ++deaths;
      throw ReadError("cannot read " + given + ": the decoder process died on it (" + reap_decoder(decoder, false) +
                      ")");
    } catch (const DecoderTimedOut&) {
      ++deaths;
      reap_decoder(decoder, true);
      throw ReadError("cannot read " + given + ": the decoder took longer than " +
                      std::to_string(timeout.count()) + " ms and was stopped");
    } catch (const ReadError&) {
      throw;  // a reply read to its end: the decoder is ready for the next
    } catch (...) {
      // Out of memory halfway through a reply, say: what is left of it
      // would be taken for the next one.
      reap_decoder(decoder, true);
      throw;
    }
  }
};

Reader::Reader() : impl_(std::make_unique<Impl>()) {}
Reader::~Reader() = default;

DicomFile Reader::read(const std::string& path) { return impl_->read(path); }
void Reader::set_timeout(std::chrono::milliseconds timeout) { impl_->timeout = timeout; }
size_t Reader::decoder_deaths() const { return impl_->deaths; }

}  // namespace dicom

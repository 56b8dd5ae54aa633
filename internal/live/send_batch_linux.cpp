#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "live/send_batch.hpp"

// The ring is set up and entered with the system calls themselves: the few operations used here
// need no library.

namespace live {

using boost::system::error_code;

namespace {

// The completion ring holds twice the requests: a full batch always fits, whatever is unreaped.
constexpr unsigned kCompletions = 2 * SendBatch::kCapacity;

int Setup(unsigned entries, io_uring_params& params) {
  return static_cast<int>(::syscall(__NR_io_uring_setup, entries, &params));
}

int Enter(int ring, unsigned submit, unsigned wait, unsigned flags) {
  return static_cast<int>(::syscall(__NR_io_uring_enter, ring, submit, wait, flags, nullptr, 0));
}

template <typename T>
T* At(void* base, std::uint32_t offset) {
  return reinterpret_cast<T*>(static_cast<char*>(base) + offset);
}

}  // namespace

struct SendBatch::Impl {
  ~Impl() {
    if (sqes != MAP_FAILED) ::munmap(sqes, sqes_size);
    if (cq_map != MAP_FAILED && cq_map != sq_map) ::munmap(cq_map, cq_size);
    if (sq_map != MAP_FAILED) ::munmap(sq_map, sq_size);
    if (ring >= 0) ::close(ring);
  }

  // Maps the rings of a new io_uring; false when the kernel has none or refuses it.
  bool Open() {
    io_uring_params params{};
    params.flags = IORING_SETUP_CQSIZE;
    params.cq_entries = kCompletions;
    ring = Setup(SendBatch::kCapacity, params);
    if (ring < 0) return false;
    sq_size = params.sq_off.array + params.sq_entries * sizeof(std::uint32_t);
    cq_size = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
    const bool single = (params.features & IORING_FEAT_SINGLE_MMAP) != 0;
    if (single) sq_size = cq_size = std::max(sq_size, cq_size);
    sq_map = ::mmap(nullptr, sq_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring,
                    IORING_OFF_SQ_RING);
    if (sq_map == MAP_FAILED) return false;
    cq_map = single ? sq_map
                    : ::mmap(nullptr, cq_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                             ring, IORING_OFF_CQ_RING);
    if (cq_map == MAP_FAILED) return false;
    sqes_size = params.sq_entries * sizeof(io_uring_sqe);
    sqes = ::mmap(nullptr, sqes_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring,
                  IORING_OFF_SQES);
    if (sqes == MAP_FAILED) return false;
    sq_tail = At<std::uint32_t>(sq_map, params.sq_off.tail);
    sq_head = At<std::uint32_t>(sq_map, params.sq_off.head);
    sq_mask = *At<std::uint32_t>(sq_map, params.sq_off.ring_mask);
    sq_array = At<std::uint32_t>(sq_map, params.sq_off.array);
    cq_head = At<std::uint32_t>(cq_map, params.cq_off.head);
    cq_tail = At<std::uint32_t>(cq_map, params.cq_off.tail);
    cq_mask = *At<std::uint32_t>(cq_map, params.cq_off.ring_mask);
    cqes = At<io_uring_cqe>(cq_map, params.cq_off.cqes);
    return true;
  }

  // Takes the completions there are into `results`; how many.
  unsigned Reap() {
    std::uint32_t head = *cq_head;  // only this thread moves the head
    const std::uint32_t tail = __atomic_load_n(cq_tail, __ATOMIC_ACQUIRE);
    unsigned got = 0;
    for (; head != tail; ++head, ++got) {
      const io_uring_cqe& c = cqes[head & cq_mask];
      SendResult& r = results[c.user_data];
      if (c.res >= 0)
        r = SendResult{static_cast<std::size_t>(c.res), {}};
      else
        r = SendResult{0, error_code(-c.res, boost::system::system_category())};
    }
    __atomic_store_n(cq_head, head, __ATOMIC_RELEASE);
    return got;
  }

  int ring = -1;
  void* sq_map = MAP_FAILED;
  void* cq_map = MAP_FAILED;
  void* sqes = MAP_FAILED;
  std::size_t sq_size = 0;
  std::size_t cq_size = 0;
  std::size_t sqes_size = 0;
  std::uint32_t* sq_tail = nullptr;
  std::uint32_t* sq_head = nullptr;
  std::uint32_t sq_mask = 0;
  std::uint32_t* sq_array = nullptr;
  std::uint32_t* cq_head = nullptr;
  std::uint32_t* cq_tail = nullptr;
  std::uint32_t cq_mask = 0;
  io_uring_cqe* cqes = nullptr;
  unsigned queued = 0;  // added since the last Flush
  std::vector<SendResult> results;
};

std::unique_ptr<SendBatch> SendBatch::Make() {
  auto impl = std::make_unique<Impl>();
  if (!impl->Open()) return nullptr;
  impl->results.reserve(kCapacity);
  return std::unique_ptr<SendBatch>(new SendBatch(std::move(impl)));
}

SendBatch::SendBatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SendBatch::~SendBatch() = default;

void SendBatch::Add(Handle socket, const void* data, std::size_t size) {
  Impl& r = *impl_;
  const std::uint32_t tail = *r.sq_tail;  // only this thread moves the tail
  const std::uint32_t index = tail & r.sq_mask;
  io_uring_sqe& e = static_cast<io_uring_sqe*>(r.sqes)[index];
  std::memset(&e, 0, sizeof e);
  e.opcode = IORING_OP_SEND;
  e.fd = socket;
  e.addr = reinterpret_cast<std::uintptr_t>(data);
  e.len = static_cast<std::uint32_t>(size);
  // A full socket answers at once with EAGAIN instead of the ring waiting for room.
  e.msg_flags = MSG_DONTWAIT | MSG_NOSIGNAL;
  e.user_data = r.queued++;
  r.sq_array[index] = index;
  __atomic_store_n(r.sq_tail, tail + 1, __ATOMIC_RELEASE);
}

std::size_t SendBatch::Size() const {
  return impl_->queued;
}

const std::vector<SendResult>& SendBatch::Flush() {
  Impl& r = *impl_;
  unsigned expected = r.queued;  // completions to wait for
  r.queued = 0;
  // A send the kernel never reports on counts as failed.
  r.results.assign(expected, SendResult{0, boost::asio::error::operation_aborted});
  unsigned submitted = 0;
  unsigned completed = 0;
  // The requests the kernel did not take are taken back: they go out as any send that found the
  // socket full. Those it took are still waited for.
  auto take_back = [&] {
    __atomic_store_n(r.sq_tail, __atomic_load_n(r.sq_head, __ATOMIC_ACQUIRE), __ATOMIC_RELEASE);
    for (unsigned i = submitted; i < expected; ++i)
      r.results[i] = SendResult{0, boost::asio::error::would_block};
    expected = submitted;
  };
  while (completed < expected) {
    // The kernel waits only once it took every request given, so this never waits for requests
    // it does not have.
    const int n = Enter(r.ring, expected - submitted, expected - completed, IORING_ENTER_GETEVENTS);
    if (n > 0) {
      submitted += static_cast<unsigned>(n);
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EBUSY)) {
      // Interrupted, or short of memory or of room for completions for now: reaped, then again.
    } else if (submitted < expected) {
      take_back();
    } else if (n < 0) {
      break;  // the sends not reported on keep their failure
    }
    completed += r.Reap();
  }
  return r.results;
}

}  // namespace live

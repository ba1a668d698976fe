#include "usbfs_device.h"

// clang-format off
#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kavemu.h"
#include "kavusb20.h"
#include "peer_process.h"
#include "usb_layout.h"
#include "usb_requests.h"
#include "worker.h"

namespace kavemu::usb {
namespace {

// What the node offers, as an xHCI host's does: any transfer in one URB.
constexpr std::uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                        USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                        USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
constexpr std::size_t kSetupSize = 8;
constexpr int kLargestUrb = 256 * 1024 * 1024;
constexpr int kHighSpeed = 3;  // USB_SPEED_HIGH of linux/usb/ch9.h

// libusb asks for finished transfers without waiting and polls again at
// once: the node is a plain file under umockdev, always ready. While a
// transfer of the client is in flight such a reap is held this long, unless
// one finishes first, so that a wait costs a few polls a millisecond, not a
// busy loop. Other threads of the client wait as long to reach the node.
constexpr guint kReapHoldMs = 2;

struct Urb {
  UMockdevIoctlData* data = nullptr;    // the client's struct usbdevfs_urb
  UMockdevIoctlData* buffer = nullptr;  // its buffer (null when empty)
  unsigned long clientAddress = 0;      // where the client has it: how it discards it
  std::uint8_t type = 0, endpoint = 0;
  int length = 0;
  std::vector<std::uint8_t> out;  // what the host sends (control: with the setup)
  bool answered = false;          // status, in and actual hold the answer
  bool discarded = false;
  int status = 0;
  std::vector<std::uint8_t> in;
  int actual = 0;

  ~Urb() {
    if (buffer) g_object_unref(buffer);
    if (data) g_object_unref(data);
  }
  bool IsIn() const { return type == USBDEVFS_URB_TYPE_CONTROL ? (out[0] & 0x80) != 0 : (endpoint & 0x80) != 0; }
};

using UrbPtr = std::shared_ptr<Urb>;

struct Client {
  UMockdevIoctlClient* ioctl = nullptr;
  std::uint32_t process = 0;   // the process that opened the node, 0 when not known
  ino_t socket = 0;            // its connection to us
  std::uint32_t identity = 0;  // the caller the emulator sees in that process
  unsigned generation = 0;     // of the plug it opened the node in
  std::vector<UrbPtr> inFlight;
  std::deque<UrbPtr> answered;
  bool reapHeld = false;
  GSource* holdTimer = nullptr;
  bool vanished = false;
  Worker channel;
  Worker image;
};

using ClientPtr = std::shared_ptr<Client>;

}  // namespace

struct UsbfsDevice::Shared {
  std::mutex mutex;
  GMainContext* context = nullptr;  // where umockdev runs the handler
  std::map<UMockdevIoctlClient*, ClientPtr> clients;
  Client* claimant = nullptr;  // the client that has the interface claimed
  std::set<std::uint8_t> halted;
  std::string driver;        // the kernel driver bound to the interface, if any
  std::string boundAtPlug;   // the driver that binds whenever the device is plugged in
  unsigned generation = 1;
  bool plugged = true;
  std::uint8_t address = 0;
  std::atomic<int> running{0};
  PeerFinder peers{""};
};

namespace {

using Shared = UsbfsDevice::Shared;
using SharedPtr = std::shared_ptr<Shared>;

void Complete(UMockdevIoctlClient* client, long result, int error) {
  umockdev_ioctl_client_complete(client, result, error);
}

// The first argument word of the ioctl, resolved as `size` bytes of the
// client's memory; null when the client's pointer is bad.
UMockdevIoctlData* Argument(UMockdevIoctlClient* client, std::size_t size) {
  return umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, size, nullptr);
}

bool Connected(const Shared& s, const Client& c) { return s.plugged && c.generation == s.generation; }

void CancelHold(Client& c) {
  if (!c.holdTimer) return;
  g_source_destroy(c.holdTimer);
  g_source_unref(c.holdTimer);
  c.holdTimer = nullptr;
}

// Hands the oldest answered URB to the client's pending reap. Runs in
// umockdev's thread, which alone touches the client's memory.
void ReapInto(Client& c) {
  const UrbPtr u = c.answered.front();
  c.answered.pop_front();
  c.inFlight.erase(std::remove(c.inFlight.begin(), c.inFlight.end(), u), c.inFlight.end());
  auto* urb = reinterpret_cast<usbdevfs_urb*>(u->data->data);
  urb->status = u->status;
  urb->actual_length = u->actual;
  if (u->IsIn() && u->buffer && u->actual > 0) {
    const std::size_t offset = u->type == USBDEVFS_URB_TYPE_CONTROL ? kSetupSize : 0;
    std::memcpy(u->buffer->data + offset, u->in.data(), static_cast<std::size_t>(u->actual));
  }
  UMockdevIoctlData* pointer = Argument(c.ioctl, sizeof(void*));
  if (pointer) {
    umockdev_ioctl_data_set_ptr(pointer, 0, u->data);
    g_object_unref(pointer);
  }
  Complete(c.ioctl, pointer ? 0 : -1, pointer ? 0 : EFAULT);
}

struct Wake {
  SharedPtr shared;
  ClientPtr client;
};

// Ends the client's held reap: with the oldest answer when there is one,
// else (its time is up) with nothing yet.
void EndHold(Shared& s, Client& c) {
  c.reapHeld = false;
  CancelHold(c);
  if (!c.answered.empty()) return ReapInto(c);
  Complete(c.ioctl, -1, Connected(s, c) || !c.inFlight.empty() ? EAGAIN : ENODEV);
}

gboolean AnswerHeldReap(gpointer data) {
  auto* wake = static_cast<Wake*>(data);
  std::lock_guard<std::mutex> lock(wake->shared->mutex);
  Client& c = *wake->client;
  if (c.reapHeld && !c.vanished && !c.answered.empty()) EndHold(*wake->shared, c);
  return G_SOURCE_REMOVE;
}

gboolean HoldOver(gpointer data) {
  auto* wake = static_cast<Wake*>(data);
  std::lock_guard<std::mutex> lock(wake->shared->mutex);
  Client& c = *wake->client;
  if (c.reapHeld && !c.vanished) EndHold(*wake->shared, c);
  return G_SOURCE_REMOVE;
}

void DeleteWake(gpointer data) { delete static_cast<Wake*>(data); }

// An answer is ready: the client's held reap, if any, takes it at once.
void Conclude(const SharedPtr& s, const ClientPtr& c, const UrbPtr& u, int status) {
  u->answered = true;
  u->status = status;
  c->answered.push_back(u);
  if (!c->reapHeld) return;
  // Always from an idle source, never at once: the caller holds the mutex
  // that answering takes.
  GSource* idle = g_idle_source_new();
  g_source_set_callback(idle, AnswerHeldReap, new Wake{s, c}, DeleteWake);
  g_source_attach(idle, s->context);
  g_source_unref(idle);
}

void Deliver(const SharedPtr& s, const ClientPtr& c, const UrbPtr& u, usb::Answer a) {
  std::lock_guard<std::mutex> lock(s->mutex);
  if (u->answered || c->vanished) return;
  switch (a.kind) {
    case usb::Answer::Kind::Nak:
      return;  // in flight until the host discards it
    case usb::Answer::Kind::Stall:
      // A bulk endpoint stays halted, for every client, until one clears
      // it; endpoint 0 takes the next request as it comes.
      if (u->type == USBDEVFS_URB_TYPE_BULK) s->halted.insert(u->endpoint);
      Conclude(s, c, u, -EPIPE);
      return;
    case usb::Answer::Kind::Babble:
      u->in = std::move(a.bytes);
      u->actual = a.count;
      Conclude(s, c, u, -EOVERFLOW);
      return;
    case usb::Answer::Kind::Done:
      u->in = std::move(a.bytes);
      u->actual = a.count;
      Conclude(s, c, u, 0);
      return;
  }
}

void Dispatch(const SharedPtr& s, const ClientPtr& c, const UrbPtr& u) {
  const bool image = u->type == USBDEVFS_URB_TYPE_BULK && PipeOfEndpoint(u->endpoint) == PIPE_IMAGE_IN;
  (image ? c->image : c->channel).Post([s, c, u] {
    {
      // The host may have given up before the device saw the transfer.
      std::lock_guard<std::mutex> lock(s->mutex);
      if (u->answered || c->vanished) return;
    }
    ++s->running;
    // The call is the client process's own, as far as the emulator's rules
    // of whose exchange a step is go: one caller for each open file.
    KavEmu_ActFor(c->process, c->identity);
    usb::Answer a = u->type == USBDEVFS_URB_TYPE_CONTROL ? ControlTransfer(u->out.data(), u->out)
                                                          : BulkTransfer(u->endpoint, u->out, u->length);
    --s->running;
    Deliver(s, c, u, std::move(a));
  });
}

// The interface for a transfer or a halt on one of its endpoints: claimed
// by this client already, or, when nobody has it, claimed for it now, as
// usbfs does (with a warning in the kernel's log).
int UseInterface(Shared& s, Client& c) {
  if (!s.driver.empty() || (s.claimant && s.claimant != &c)) return EBUSY;
  s.claimant = &c;
  return 0;
}

void Submit(const SharedPtr& s, const ClientPtr& c) {
  UMockdevIoctlData* data = Argument(c->ioctl, sizeof(usbdevfs_urb));
  if (!data) return Complete(c->ioctl, -1, EFAULT);
  auto u = std::make_shared<Urb>();
  u->data = data;
  u->clientAddress = data->client_addr;
  const auto* urb = reinterpret_cast<const usbdevfs_urb*>(data->data);
  u->type = urb->type;
  u->endpoint = urb->endpoint;
  u->length = urb->buffer_length;
  const bool control = u->type == USBDEVFS_URB_TYPE_CONTROL;
  int error = 0;
  if (!Connected(*s, *c)) {
    error = ENODEV;
  } else if (u->length < 0 || (control && (u->endpoint != 0 || u->length < static_cast<int>(kSetupSize)))) {
    error = EINVAL;
  } else if (!control && (u->type != USBDEVFS_URB_TYPE_BULK || PipeOfEndpoint(u->endpoint) < 0)) {
    error = u->type == USBDEVFS_URB_TYPE_BULK ? ENOENT : EINVAL;
  } else if (u->length > kLargestUrb) {
    error = ENOMEM;
  } else if (!control) {
    error = UseInterface(*s, *c);
  }
  if (error) return Complete(c->ioctl, -1, error);
  if (u->length > 0) {
    u->buffer = umockdev_ioctl_data_resolve(data, offsetof(usbdevfs_urb, buffer), static_cast<std::size_t>(u->length),
                                            nullptr);
    if (!u->buffer) return Complete(c->ioctl, -1, EFAULT);
    if (control || !(u->endpoint & 0x80)) u->out.assign(u->buffer->data, u->buffer->data + u->length);
  }
  c->inFlight.push_back(u);
  if (!control && s->halted.count(u->endpoint)) {
    Conclude(s, c, u, -EPIPE);  // a halted endpoint stalls whatever comes
  } else {
    Dispatch(s, c, u);
  }
  Complete(c->ioctl, 0, 0);
}

void Reap(const SharedPtr& s, const ClientPtr& c, bool wait) {
  if (!c->answered.empty()) return ReapInto(*c);
  if (c->inFlight.empty()) return Complete(c->ioctl, -1, Connected(*s, *c) ? EAGAIN : ENODEV);
  c->reapHeld = true;
  if (wait) return;  // until a transfer finishes
  c->holdTimer = g_timeout_source_new(kReapHoldMs);
  g_source_set_callback(c->holdTimer, HoldOver, new Wake{s, c}, DeleteWake);
  g_source_attach(c->holdTimer, s->context);
}

void Discard(const SharedPtr& s, const ClientPtr& c) {
  const unsigned long address = *reinterpret_cast<const unsigned long*>(umockdev_ioctl_client_get_arg(c->ioctl)->data);
  for (const UrbPtr& u : c->inFlight) {
    if (u->clientAddress != address || u->answered) continue;
    u->discarded = true;
    Conclude(s, c, u, -ENOENT);
    return Complete(c->ioctl, 0, 0);
  }
  Complete(c->ioctl, -1, EINVAL);
}

// A kernel driver on the interface: which one, disconnecting it, and
// disconnecting it to claim the interface in one step, as usbfs does.
// Connecting one finds the driver that binds at plugging, if any.
void Driver(Shared& s, Client& c, unsigned long request) {
  UMockdevIoctlClient* client = c.ioctl;
  const std::size_t size = request == USBDEVFS_GETDRIVER ? sizeof(usbdevfs_getdriver)
                           : request == USBDEVFS_IOCTL   ? sizeof(usbdevfs_ioctl)
                                                         : sizeof(usbdevfs_disconnect_claim);
  UMockdevIoctlData* d = Argument(client, size);
  if (!d) return Complete(client, -1, EFAULT);
  unsigned int number = 0;
  std::memcpy(&number, d->data, sizeof number);
  int error = 0;
  if (request == USBDEVFS_IOCTL) {
    const int code = reinterpret_cast<const usbdevfs_ioctl*>(d->data)->ioctl_code;
    if (code == static_cast<int>(USBDEVFS_DISCONNECT)) {
      error = s.driver.empty() ? ENODATA : 0;
      s.driver.clear();
    } else if (code == static_cast<int>(USBDEVFS_CONNECT)) {
      if (s.claimant == nullptr) s.driver = s.boundAtPlug;
    } else {
      error = ENOTTY;
    }
  } else if (number != KAV_USB_INTERFACE) {
    error = ENOENT;
  } else if (request == USBDEVFS_GETDRIVER) {
    auto* g = reinterpret_cast<usbdevfs_getdriver*>(d->data);
    std::snprintf(g->driver, sizeof g->driver, "%s", s.driver.c_str());
    error = s.driver.empty() ? ENODATA : 0;
  } else {
    const auto* claim = reinterpret_cast<const usbdevfs_disconnect_claim*>(d->data);
    const bool named = s.driver == std::string(claim->driver, strnlen(claim->driver, sizeof claim->driver));
    const bool keep = ((claim->flags & USBDEVFS_DISCONNECT_CLAIM_IF_DRIVER) && !named) ||
                      ((claim->flags & USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER) && named);
    if (!keep && (!s.claimant || s.claimant == &c)) s.driver.clear();
    error = UseInterface(s, c);
  }
  g_object_unref(d);
  Complete(client, error ? -1 : 0, error);
}

// The small ioctls: an unsigned int or a struct in, an answer out.
void Simple(Shared& s, Client& c, unsigned long request) {
  UMockdevIoctlClient* client = c.ioctl;
  if (!Connected(s, c)) return Complete(client, -1, ENODEV);
  if (request == USBDEVFS_GET_CAPABILITIES) {
    UMockdevIoctlData* d = Argument(client, sizeof(std::uint32_t));
    if (!d) return Complete(client, -1, EFAULT);
    std::memcpy(d->data, &kCapabilities, sizeof kCapabilities);
    g_object_unref(d);
    return Complete(client, 0, 0);
  }
  if (request == USBDEVFS_GET_SPEED) return Complete(client, kHighSpeed, 0);
  if (request == USBDEVFS_CONNECTINFO) {
    UMockdevIoctlData* d = Argument(client, sizeof(usbdevfs_connectinfo));
    if (!d) return Complete(client, -1, EFAULT);
    auto* info = reinterpret_cast<usbdevfs_connectinfo*>(d->data);
    info->devnum = s.address;
    info->slow = 0;
    g_object_unref(d);
    return Complete(client, 0, 0);
  }
  if (request == USBDEVFS_GETDRIVER || request == USBDEVFS_IOCTL || request == USBDEVFS_DISCONNECT_CLAIM)
    return Driver(s, c, request);
  // The rest take an interface or an endpoint.
  UMockdevIoctlData* d = Argument(client, sizeof(unsigned int));
  if (!d) return Complete(client, -1, EFAULT);
  unsigned int number = 0;
  std::memcpy(&number, d->data, sizeof number);
  g_object_unref(d);
  switch (request) {
    case USBDEVFS_CLAIMINTERFACE: {
      if (number != KAV_USB_INTERFACE) return Complete(client, -1, ENOENT);
      const int busy = UseInterface(s, c);
      return Complete(client, busy ? -1 : 0, busy);
    }
    case USBDEVFS_RELEASEINTERFACE:
      if (number != KAV_USB_INTERFACE || s.claimant != &c) return Complete(client, -1, EINVAL);
      s.claimant = nullptr;
      return Complete(client, 0, 0);
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP: {
      if (PipeOfEndpoint(static_cast<std::uint8_t>(number)) < 0) return Complete(client, -1, ENOENT);
      if (const int busy = UseInterface(s, c)) return Complete(client, -1, busy);
      if (request == USBDEVFS_CLEAR_HALT) s.halted.erase(static_cast<std::uint8_t>(number));
      return Complete(client, 0, 0);
    }
    case USBDEVFS_SETCONFIGURATION:
      return Complete(client, number == 1 ? 0 : -1, number == 1 ? 0 : EINVAL);
    default:
      return Complete(client, -1, ENOTTY);
  }
}

SharedPtr& Of(gpointer data) { return *static_cast<SharedPtr*>(data); }

void DeleteShared(gpointer data, GClosure*) { delete static_cast<SharedPtr*>(data); }

// The client, or null for one that is not (or no longer) known.
ClientPtr Find(Shared& s, UMockdevIoctlClient* client) {
  const auto found = s.clients.find(client);
  return found == s.clients.end() ? nullptr : found->second;
}

gboolean HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
  const SharedPtr& s = Of(data);
  std::lock_guard<std::mutex> lock(s->mutex);
  const ClientPtr c = Find(*s, client);
  if (!c) {
    Complete(client, -1, ENODEV);
    return TRUE;
  }
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  switch (request) {
    case USBDEVFS_SUBMITURB:
      Submit(s, c);
      break;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      Reap(s, c, request == USBDEVFS_REAPURB);
      break;
    case USBDEVFS_DISCARDURB:
      Discard(s, c);
      break;
    default:
      Simple(*s, *c, request);
  }
  return TRUE;
}

void ClientClosed(GObject* object, GParamSpec*, gpointer data) {
  auto* client = reinterpret_cast<UMockdevIoctlClient*>(object);
  if (umockdev_ioctl_client_get_connected(client)) return;
  const SharedPtr& s = Of(data);
  std::lock_guard<std::mutex> lock(s->mutex);
  const ClientPtr c = Find(*s, client);
  if (!c) return;
  // As when a process closes the node: its claim is released, and what it
  // had in flight is killed.
  c->vanished = true;
  c->reapHeld = false;
  CancelHold(*c);
  if (s->claimant == c.get()) s->claimant = nullptr;
  for (const UrbPtr& u : c->inFlight) u->discarded = true;
  c->inFlight.clear();
  c->answered.clear();
  c->channel.Stop();
  c->image.Stop();
  s->peers.Forget(c->socket);
  s->clients.erase(client);
  g_signal_handlers_disconnect_by_data(client, data);
  g_object_unref(client);
}

void ClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
  const SharedPtr& s = Of(data);
  std::lock_guard<std::mutex> lock(s->mutex);
  if (!s->context) s->context = g_main_context_ref_thread_default();
  auto c = std::make_shared<Client>();
  c->ioctl = client;
  c->generation = s->generation;
  const PeerFinder::Peer peer = s->peers.TakeNewest();
  c->process = peer.process;
  c->socket = peer.socket;
  c->identity = static_cast<std::uint32_t>(peer.socket) | 1u;
  g_object_ref(client);
  s->clients[client] = c;
  g_signal_connect(client, "notify::connected", G_CALLBACK(ClientClosed), data);
}

}  // namespace

UsbfsDevice::UsbfsDevice(std::uint8_t address)
    : handler_(umockdev_ioctl_base_new()), shared_(std::make_shared<Shared>()) {
  shared_->address = address;
  // The handlers' data lives as long as the handler object.
  g_signal_connect_data(handler_, "handle-ioctl", G_CALLBACK(HandleIoctl), new SharedPtr(shared_), DeleteShared,
                        G_CONNECT_DEFAULT);
  g_signal_connect_data(handler_, "client-connected", G_CALLBACK(ClientConnected), new SharedPtr(shared_),
                        DeleteShared, G_CONNECT_DEFAULT);
}

UsbfsDevice::~UsbfsDevice() {
  g_object_unref(handler_);
  std::lock_guard<std::mutex> lock(shared_->mutex);
  for (auto& [client, c] : shared_->clients) {
    CancelHold(*c);
    c->vanished = true;
    c->channel.Stop();
    c->image.Stop();
    g_object_unref(client);
  }
  shared_->clients.clear();
  if (shared_->context) g_main_context_unref(shared_->context);
  shared_->context = nullptr;
}

void UsbfsDevice::Unplug() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->plugged = false;
  shared_->claimant = nullptr;
  shared_->halted.clear();
  // The kernel kills what was in flight; the clients reap it as such.
  for (auto& [client, c] : shared_->clients)
    for (const UrbPtr& u : c->inFlight)
      if (!u->answered) Conclude(shared_, c, u, -ESHUTDOWN);
}

void UsbfsDevice::Plug(std::uint8_t address) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  ++shared_->generation;
  shared_->plugged = true;
  shared_->address = address;
  shared_->driver = shared_->boundAtPlug;  // the kernel probes the device again
}

void UsbfsDevice::SetSocket(const std::string& path) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->peers.Retarget(path);
}

void UsbfsDevice::BindDriver(const std::string& name) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->boundAtPlug = name;
  shared_->driver = name;
}

bool UsbfsDevice::Busy() const { return shared_->running > 0; }

}  // namespace kavemu::usb

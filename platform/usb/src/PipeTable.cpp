/*
 * Keeps a device's selected configuration and creates its pipes with fresh handles. configure()
 * empties the table, select() then fills one interface at a time, and find() turns a driver's
 * handle back into its pipe.
 */
#include "PipeTable.h"

#include <atomic>

namespace usb::detail {

PVOID PipeTable::newHandle() {
  static std::atomic<ULONG_PTR> next{0x00010000};
  return reinterpret_cast<PVOID>(next.fetch_add(0x10));
}

void PipeTable::configure(UCHAR value) {
  mInterfaces.clear();
  mValue = value;
  mHandle = value != 0 ? newHandle() : nullptr;
}

const PipeTable::Interface& PipeTable::select(const hardware::InterfaceLayout& layout) {
  Interface& selected = mInterfaces[layout.number];
  selected.alternate = layout.alternate;
  selected.handle = newHandle();
  // Replaced pipes live on while a transfer shares them, but find() no longer returns them. The
  // new ones start with no slot reserved.
  selected.pipes.clear();
  for (const USB_ENDPOINT_DESCRIPTOR& endpoint : layout.endpoints) {
    auto pipe = std::make_shared<Pipe>();
    pipe->handle = newHandle();
    pipe->interfaceNumber = layout.number;
    pipe->endpoint = endpoint;
    selected.pipes.push_back(std::move(pipe));
  }
  return selected;
}

std::shared_ptr<Pipe> PipeTable::find(USBD_PIPE_HANDLE handle) const {
  if (handle == nullptr) {
    return nullptr;
  }
  for (const auto& entry : mInterfaces) {
    for (const std::shared_ptr<Pipe>& pipe : entry.second.pipes) {
      if (pipe->handle == handle) {
        return pipe;
      }
    }
  }
  return nullptr;
}

}  // namespace usb::detail

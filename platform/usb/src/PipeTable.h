// Internal: what the host knows of a device's configuration: the selected configuration with its handle,
// and per interface the alternate setting in use, its handle and its pipes. Handles are taken from one
// machine-wide sequence, so a handle never comes back and is never a small number (an endpoint address).
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "Pipe.h"
#include "hardware/ConfigurationLayout.h"

namespace usb::detail {

class PipeTable {
 public:
  struct Interface {
    UCHAR alternate = 0;
    USBD_INTERFACE_HANDLE handle = nullptr;
    std::vector<std::shared_ptr<Pipe>> pipes;
  };

  // A fresh handle value.
  static PVOID newHandle();

  bool isConfigured() const { return mHandle != nullptr; }
  UCHAR configurationValue() const { return mValue; }
  USBD_CONFIGURATION_HANDLE configurationHandle() const { return mHandle; }
  const std::map<UCHAR, Interface>& interfaces() const { return mInterfaces; }

  // Drops every interface and pipe and takes the new configuration (value 0: unconfigured).
  void configure(UCHAR value);
  // Gives the interface of layout new handles and pipes, replacing what it had.
  const Interface& select(const hardware::InterfaceLayout& layout);
  // Null when the handle is no pipe of the current configuration.
  std::shared_ptr<Pipe> find(USBD_PIPE_HANDLE handle) const;

 private:
  UCHAR mValue = 0;
  USBD_CONFIGURATION_HANDLE mHandle = nullptr;
  std::map<UCHAR, Interface> mInterfaces;
};

}  // namespace usb::detail

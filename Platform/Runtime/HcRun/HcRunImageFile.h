// What hcrun checks of an image file before it hands it to the loader: a complete shared
// object for this machine, every part its headers name inside the file. A truncated or
// damaged file is refused here instead of failing inside the loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace HcRun
{

// False with the reason when the bytes are not such an image for the machine (an ELF e_machine
// value; 0 takes any).
bool CheckImageBytes(const uint8_t* data, size_t size, uint16_t machine, std::string& why);
// The file at the path, for the machine this program runs on, reading its headers only; false
// with one line.
bool CheckImageFile(const std::string& path, std::string& error);

}  // namespace HcRun

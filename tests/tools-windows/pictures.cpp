/*
 * Turns a saved picture file into 8-bit grey pixels in memory. The first two bytes choose the way:
 * data starting with P5 is parsed here as a run of PGMs, and anything else is opened again by path
 * through the Windows Imaging Component, which must find an 8-bit grey PNG. Both readers report
 * failure as false with a reason in `why`; ReadPictures then puts the path before that reason and
 * drops the pictures already read, so a caller gets the whole series or nothing.
 */
#include "pictures.h"

#include <windows.h>
#include <wincodec.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace kavrotest {
namespace {

// Releases a COM object at the end of its scope.
template <class T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p != nullptr) p->Release();
  }
};

std::string Failed(const char* step, HRESULT hr) {
  // The prefix, eight hex digits and the ending zero take 11 of these 16 bytes.
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(hr));
  return std::string(step) + " failed: " + code;
}

// `at` walks over one picture per turn. For "P5 4 2 255\n" the header ends at byte 11 and the 4 *
// 2 = 8 pixels at byte 19, where the next P5 must stand or the data must end.
bool ReadPgms(const std::string& bytes, std::vector<Picture>& out, std::string& why) {
  std::size_t at = 0;
  // Skips whitespace, then needs at least one digit. It leaves `at` on the byte after the number,
  // which is how the check below sees what follows 255.
  auto number = [&](std::uint32_t& value) {
    while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
    const std::size_t start = at;
    value = 0;
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') value = value * 10 + (bytes[at++] - '0');
    return at > start;
  };
  while (at < bytes.size()) {
    Picture p;
    std::uint32_t maxval = 0;
    if (bytes.compare(at, 2, "P5") != 0) return (why = "no binary PGM at byte " + std::to_string(at)), false;
    at += 2;
    // One whitespace byte ends the header: a newline that gained a carriage
    // return in a text stream shows here.
    if (!number(p.width) || !number(p.height) || !number(maxval) || maxval != 255 || at >= bytes.size() ||
        bytes[at] != '\n')
      return (why = "a PGM header other than \"P5 <width> <height> 255\" and a newline"), false;
    ++at;
    const std::size_t size = static_cast<std::size_t>(p.width) * p.height;
    // `at` is at most bytes.size() here, so the subtraction cannot wrap, while adding a huge size
    // to `at` could.
    if (bytes.size() - at < size) return (why = "a PGM cut short"), false;
    p.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
    out.push_back(std::move(p));
  }
  return true;
}

bool ReadPng(const std::string& path, Picture& out, std::string& why) {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return (why = Failed("CoInitializeEx", hr)), false;
  Com<IWICImagingFactory> factory;
  hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory.p));
  if (FAILED(hr)) return (why = Failed("the imaging factory", hr)), false;
  const std::wstring wide(path.begin(), path.end());
  Com<IWICBitmapDecoder> decoder;
  hr = factory.p->CreateDecoderFromFilename(wide.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnLoad,
                                            &decoder.p);
  if (FAILED(hr)) return (why = Failed("decoding", hr)), false;
  GUID container{};
  decoder.p->GetContainerFormat(&container);
  if (!IsEqualGUID(container, GUID_ContainerFormatPng)) return (why = "not a PNG"), false;
  Com<IWICBitmapFrameDecode> frame;
  hr = decoder.p->GetFrame(0, &frame.p);
  if (FAILED(hr)) return (why = Failed("its frame", hr)), false;
  WICPixelFormatGUID format{};
  frame.p->GetPixelFormat(&format);
  if (!IsEqualGUID(format, GUID_WICPixelFormat8bppGray)) return (why = "not an 8-bit grey PNG"), false;
  UINT width = 0, height = 0;
  frame.p->GetSize(&width, &height);
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<std::size_t>(width) * height);
  // No rectangle means the whole frame. One byte per pixel makes the row stride equal to the
  // width, so the rows lie without padding, as in a PGM.
  hr = frame.p->CopyPixels(nullptr, width, static_cast<UINT>(out.pixels.size()), out.pixels.data());
  if (FAILED(hr)) return (why = Failed("reading its pixels", hr)), false;
  return true;
}

}  // namespace

std::vector<Picture> ReadPictures(const std::string& path, std::string& why) {
  std::vector<Picture> pictures;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "cannot read " + path;
    return pictures;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bool ok = false;
  if (bytes.compare(0, 2, "P5") == 0) {
    ok = ReadPgms(bytes, pictures, why);
  } else {
    Picture p;
    ok = ReadPng(path, p, why);
    if (ok) pictures.push_back(std::move(p));
  }
  if (!ok) {
    why = path + ": " + why;
    pictures.clear();
  }
  return pictures;
}

}  // namespace kavrotest

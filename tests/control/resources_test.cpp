// What the module carries besides its code: the type library, the toolbox picture, the
// version and the manifest, read back from the built file.

#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "remote_display/control/vistorel_idl.h"
#include "test_support.h"

namespace control_test {
namespace {

// Maps the control as plain data for each test and copies resources out of it. The type library
// test goes through OLE's own loader instead and does not use module_.
class ModuleResources : public ::testing::Test {
 protected:
  void SetUp() override {
    // As a data file the module is mapped without running its entry point or loading its imports,
    // so the handle serves for resource lookups only.
    module_ = ::LoadLibraryExW(ControlPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    // gtest calls TearDown even after SetUp failed, when module_ is still null.
    if (module_) ::FreeLibrary(module_);
  }
  // Returns a copy of the bytes, so the result does not depend on module_ staying loaded. A
  // missing resource gives an empty string, which the callers' size and content checks then
  // report.
  std::string Resource(const wchar_t* type, const wchar_t* name) {
    HRSRC found = ::FindResourceW(module_, name, type);
    if (found == nullptr) return {};
    HGLOBAL loaded = ::LoadResource(module_, found);
    const char* data = static_cast<const char*>(::LockResource(loaded));
    return std::string(data, ::SizeofResource(module_, found));
  }
  HMODULE module_ = nullptr;
};

TEST_F(ModuleResources, TypeLibraryOneIsVistorelLibVersionOneTwo) {
  ITypeLib* library = nullptr;
  // REGKIND_NONE reads the library without registering it, so this test leaves the registry alone.
  // A path without a resource number selects the first type library in the file.
  ASSERT_EQ(::LoadTypeLibEx(ControlPath().c_str(), REGKIND_NONE, &library), S_OK);
  TLIBATTR* attributes = nullptr;
  ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
  EXPECT_TRUE(IsEqualGUID(attributes->guid, LIBID_VistorelLib));
  EXPECT_EQ(attributes->wMajorVerNum, 1);
  EXPECT_EQ(attributes->wMinorVerNum, 2);
  library->ReleaseTLibAttr(attributes);
  BSTR name = nullptr;
  BSTR help = nullptr;
  // Index -1 asks for the documentation of the library itself rather than of one of its types.
  ASSERT_EQ(library->GetDocumentation(-1, &name, &help, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::wstring(name), L"VistorelLib");
  EXPECT_EQ(std::wstring(help), L"Vistorel 1.2 Type Library");
  ::SysFreeString(name);
  ::SysFreeString(help);
  // The dual interface with its two methods in order after IDispatch's seven entries.
  ITypeInfo* info = nullptr;
  ASSERT_EQ(library->GetTypeInfoOfGuid(IID_IRemoteDisplayActiveX, &info), S_OK);
  TYPEATTR* type = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&type), S_OK);
  EXPECT_NE(type->wTypeFlags & TYPEFLAG_FDUAL, 0);
  EXPECT_NE(type->wTypeFlags & TYPEFLAG_FNONEXTENSIBLE, 0);
  // The pointer is used again for the vtable half below, so this block has to go back to its own
  // type info first.
  info->ReleaseTypeAttr(type);
  // The vtable half of the dual interface: OLE automation, Start and Start_Zy after
  // IDispatch's seven entries.
  HREFTYPE vtableHalf = 0;
  // For a dual interface the lookup by GUID gives the dispatch half; index -1 leads from there to
  // the vtable half.
  ASSERT_EQ(info->GetRefTypeOfImplType(-1, &vtableHalf), S_OK);
  ITypeInfo* vtable = nullptr;
  ASSERT_EQ(info->GetRefTypeInfo(vtableHalf, &vtable), S_OK);
  ASSERT_EQ(vtable->GetTypeAttr(&type), S_OK);
  EXPECT_EQ(type->typekind, TKIND_INTERFACE);
  EXPECT_NE(type->wTypeFlags & TYPEFLAG_FOLEAUTOMATION, 0);
  // Counts only the methods the interface itself declares, not those inherited from IDispatch.
  EXPECT_EQ(type->cFuncs, 2);
  vtable->ReleaseTypeAttr(type);
  // The offset is the vtable slot times the four bytes of a 32-bit pointer: slot 7 gives 28 for
  // Start and slot 8 gives 32 for Start_Zy. The parameter counts leave out the HRESULT.
  const struct {
    const wchar_t* name;
    MEMBERID id;
    short parameters;
    short offset;
  } methods[] = {{L"Start", 1, 3, 7 * 4}, {L"Start_Zy", 2, 4, 8 * 4}};
  for (UINT i = 0; i < 2; ++i) {
    FUNCDESC* function = nullptr;
    ASSERT_EQ(vtable->GetFuncDesc(i, &function), S_OK);
    BSTR methodName = nullptr;
    vtable->GetDocumentation(function->memid, &methodName, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::wstring(methodName), methods[i].name);
    EXPECT_EQ(function->memid, methods[i].id);
    EXPECT_EQ(function->cParams, methods[i].parameters);
    EXPECT_EQ(function->oVft, methods[i].offset);
    ::SysFreeString(methodName);
    vtable->ReleaseFuncDesc(function);
  }
  vtable->Release();
  info->Release();
  library->Release();
}

TEST_F(ModuleResources, ToolboxBitmapIsSixteenBySixteenInSixteenColours) {
  const std::string bitmap = Resource(MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(103));  // RT_BITMAP
  // Also stops the test when the resource is missing, since the string is then empty and the copy
  // below would read past its end.
  ASSERT_GE(bitmap.size(), sizeof(BITMAPINFOHEADER));
  BITMAPINFOHEADER header;
  // A bitmap resource starts directly with this header, without the file header that a .bmp file
  // has.
  std::memcpy(&header, bitmap.data(), sizeof header);
  EXPECT_EQ(header.biWidth, 16);
  EXPECT_EQ(header.biHeight, 16);
  // Four bits for each pixel give 2^4 = 16 colours.
  EXPECT_EQ(header.biBitCount, 4);
}

TEST_F(ModuleResources, VersionAndManifest) {
  const std::string version = Resource(MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1));  // RT_VERSION
  ASSERT_FALSE(version.empty());
  // The fixed part follows the "VS_VERSION_INFO" key, aligned to 32 bits.
  const std::wstring wide(reinterpret_cast<const wchar_t*>(version.data()), version.size() / sizeof(wchar_t));
  // The fixed part begins with its signature 0xFEEF04BD, stored low byte first. Searching for it
  // avoids working out the padding after the key, and the copy below can start right at the match.
  const size_t signature = version.find(std::string("\xBD\x04\xEF\xFE", 4));
  ASSERT_NE(signature, std::string::npos);
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, version.data() + signature, sizeof fixed);
  EXPECT_EQ(fixed.dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed.dwFileVersionLS, 14u);
  EXPECT_EQ(fixed.dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed.dwProductVersionLS, 3u);
  // Names and values in the version resource are UTF-16, so they are looked for in the wide copy.
  for (const wchar_t* text : {L"FileDescription", L"Remote Display ActiveX Control", L"1.0.0.14", L"1.0.0.3",
                              L"InternalName", L"OriginalFilename", L"Vistorel.ocx"})
    EXPECT_NE(wide.find(text), std::wstring::npos) << std::string(text, text + std::wcslen(text));

  const std::string manifest = Resource(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(2));  // RT_MANIFEST
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
  // Left without a closing bracket so that attributes may follow the element's name.
  EXPECT_NE(manifest.find("<dpiAware"), std::string::npos);
}

}  // namespace
}  // namespace control_test

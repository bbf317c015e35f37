// Start and Start_Zy on the control object itself, without COM's registry: what they
// leave in the control and in its dialog.

#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <string>

#include "remote_display/control/remote_display_activex.h"

namespace control_test {
namespace {

// The control object as its class factory makes it, released at the end.
class ControlObject {
 public:
  ControlObject() : control_(new remote_display::CRemoteDisplayActiveX(nullptr)) {}
  // Gives the object up through its reference count instead of deleting it, so control_ must not
  // be used afterwards.
  ~ControlObject() { control_->InnerUnknown()->Release(); }
  // A copy would release the same object a second time.
  ControlObject(const ControlObject&) = delete;
  ControlObject& operator=(const ControlObject&) = delete;
  remote_display::CRemoteDisplayActiveX* operator->() const { return control_; }

 private:
  remote_display::CRemoteDisplayActiveX* control_;
};

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(ControlStart, StoresTheSizeAndTheAddressCutAtItsFirstColonInControlAndDialog) {
  // Types 0 and 1 choose a size that differs between Start and Start_Zy; the other types tried, 5
  // and -3, give 320x240 with either. An address that begins with a colon leaves an empty host,
  // and one without a colon is kept whole.
  const struct {
    bool zy;
    short type;
    const wchar_t* address;
    int width;
    int height;
    const char* host;
  } cases[] = {
      {false, 0, L"192.168.1.20:976", 320, 240, "192.168.1.20"},
      {false, 1, L"recorder:976:extra", 800, 600, "recorder"},
      {false, 5, L"recorder", 320, 240, "recorder"},
      {true, 0, L"10.0.0.1", 640, 480, "10.0.0.1"},
      {true, 1, L":976", 1024, 768, ""},
      {true, -3, L"host:", 320, 240, "host"},
  };
  for (const auto& c : cases) {
    // A new control for each case, so no size or address is carried over from the previous one.
    ControlObject control;
    BSTR address = ::SysAllocString(c.address);
    EXPECT_EQ(c.zy ? control->Start_Zy(address, c.type, 9, 0) : control->Start(address, c.type, 9), S_OK);
    ::SysFreeString(address);
    EXPECT_EQ(control->screenWidth(), c.width);
    EXPECT_EQ(control->screenHeight(), c.height);
    EXPECT_EQ(Narrow(control->hostAddress()), c.host);
    EXPECT_EQ(control->dialog().core().width(), c.width);
    EXPECT_EQ(control->dialog().core().height(), c.height);
    EXPECT_EQ(Narrow(control->dialog().core().address()), c.host);
    // Start returns with the start still pending in the dialog's core, so no recorder has to
    // answer here.
    EXPECT_TRUE(control->dialog().core().startPending());
  }
}

TEST(ControlStart, SecurebitChangesNothingAndANullAddressIsEmpty) {
  // The two controls get the same calls except for the last argument, so a difference between them
  // could only come from it.
  ControlObject withZero;
  ControlObject withOne;
  BSTR address = ::SysAllocString(L"127.0.0.1:976");
  ASSERT_EQ(withZero->Start_Zy(address, 1, 3, 0), S_OK);
  ASSERT_EQ(withOne->Start_Zy(address, 1, 3, 1), S_OK);
  ::SysFreeString(address);
  EXPECT_EQ(withZero->hostAddress(), withOne->hostAddress());
  EXPECT_EQ(withZero->screenWidth(), withOne->screenWidth());
  EXPECT_EQ(withZero->screenHeight(), withOne->screenHeight());

  ControlObject unnamed;
  // A null BSTR is COM's usual form of an empty string, so Start has to accept it and still leave
  // a start pending.
  EXPECT_EQ(unnamed->Start(nullptr, 0, 0), S_OK);
  EXPECT_TRUE(unnamed->hostAddress().empty());
  EXPECT_TRUE(unnamed->dialog().core().startPending());
}

}  // namespace
}  // namespace control_test

// The Windows dialog on a real window under the test's message loop: its template, its
// size for a screen, the child controls at the shared layout, the enabled states through
// the session, the white colour answers and the expiry.
#include "win32_dialog_fixture.h"

namespace remote_display::test {
namespace {

using DialogTest = Win32DialogTest;

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

std::wstring TextOf(HWND window) {
  wchar_t text[128] = {};
  GetWindowTextW(window, text, 128);
  return text;
}

// A window's rectangle in its parent's client coordinates.
RECT InParent(HWND window) {
  RECT rect;
  GetWindowRect(window, &rect);
  MapWindowPoints(nullptr, GetParent(window), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

TEST_F(DialogTest, TemplateMakesAnEmptyChildDialogAtTheCorner) {
  WaitUntil([] { return false; }, 100);  // let the first paints happen
  HWND window = Window();
  EXPECT_EQ(ClassOf(window), L"#32770");
  EXPECT_EQ(GetParent(window), host);
  const LONG style = GetWindowLongW(window, GWL_STYLE);
  const LONG exStyle = GetWindowLongW(window, GWL_EXSTYLE);
  EXPECT_TRUE(style & WS_CHILD);
  EXPECT_TRUE(style & WS_VISIBLE);
  EXPECT_TRUE(exStyle & WS_EX_CONTROLPARENT);
  EXPECT_TRUE(exStyle & WS_EX_DLGMODALFRAME);
  // The platform reports double clicks to the dialog's class.
  EXPECT_TRUE(GetClassLongW(window, GCL_STYLE) & CS_DBLCLKS);
  // The dialog manager places the client area, where the picture goes, at the corner;
  // the modal frame lies outside it.
  POINT origin{0, 0};
  MapWindowPoints(window, host, &origin, 1);
  EXPECT_EQ(origin.x, 0);
  EXPECT_EQ(origin.y, 0);
  // 183 × 75 dialog units of its font.
  RECT units{0, 0, 183, 75};
  MapDialogRect(window, &units);
  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, units.right);
  EXPECT_EQ(client.bottom, units.bottom);
  EXPECT_EQ(FindWindowExW(window, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(recorder.connections(), 0);
  EXPECT_FALSE(dialog->core().SessionStarted());
}

struct SizeCase {
  int width;
  int height;
  int dialogWidth;
  int dialogHeight;
};

TEST_F(DialogTest, StartSizesTheDialogAndMakesTheControlsOfTheLayout) {
  // These sessions only need their window: every connection is refused.
  dialog->core().SetConnectionOptions(recorder.port(), [](uint32_t, uint16_t, int* error) {
    *error = 10061;
    return std::unique_ptr<sc::ByteChannel>();
  }, {});
  for (const SizeCase& c : {SizeCase{320, 240, 325, 350}, SizeCase{1024, 768, 1029, 878}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    Start(c.width, c.height);
    RECT rect;
    GetWindowRect(Window(), &rect);
    EXPECT_EQ(rect.right - rect.left, c.dialogWidth);
    EXPECT_EQ(rect.bottom - rect.top, c.dialogHeight);

    int children = 0;
    for (HWND child = GetWindow(Window(), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) ++children;
    EXPECT_EQ(children, static_cast<int>(kChildControlCount));  // a second start replaced the first's

    for (const ChildControlRow& row : ChildControlLayout(c.width, c.height)) {
      SCOPED_TRACE(testing::Message() << "control " << static_cast<int>(row.id));
      HWND control = Control(row.id);
      ASSERT_NE(control, nullptr);
      EXPECT_EQ(GetParent(control), Window());
      EXPECT_EQ(GetDlgCtrlID(control), static_cast<int>(row.id));
      const RECT place = InParent(control);
      EXPECT_EQ(place.left, row.rect.left);
      EXPECT_EQ(place.top, row.rect.top);
      EXPECT_EQ(place.right, row.rect.right);
      EXPECT_EQ(place.bottom, row.rect.bottom);
      EXPECT_TRUE(IsWindowVisible(control));
      // The refused connection disables the boxes meanwhile; their states are checked
      // through a session below.
      if (row.kind != ControlKind::kEditBox) {
        const bool enabled = row.id == ControlId::kBtnControl ? false : row.enabled;
        EXPECT_EQ(IsWindowEnabled(control) != FALSE, enabled);
      }
      const std::wstring kind = row.kind == ControlKind::kStaticText   ? L"Static"
                                : row.kind == ControlKind::kPushButton ? L"Button"
                                                                       : L"Edit";
      EXPECT_EQ(_wcsicmp(ClassOf(control).c_str(), kind.c_str()), 0) << ClassOf(control).c_str();
      const LONG style = GetWindowLongW(control, GWL_STYLE);
      switch (row.id) {
        case ControlId::kBtnControl: EXPECT_EQ(TextOf(control), L"Take Control"); break;
        case ControlId::kBtnPrint: EXPECT_EQ(TextOf(control), L"Print"); break;
        case ControlId::kVersion: EXPECT_EQ(TextOf(control), L"1.0.0.10"); break;
        case ControlId::kLabelUserName: EXPECT_EQ(TextOf(control), L"Username"); break;
        case ControlId::kLabelPassword: EXPECT_EQ(TextOf(control), L"Password"); break;
        default: break;
      }
      if (row.kind == ControlKind::kEditBox) {
        // WS_BORDER is not read back: the edit control turns it into a border of its own.
        EXPECT_TRUE(style & WS_TABSTOP);
        EXPECT_TRUE(style & ES_AUTOHSCROLL);
        EXPECT_EQ((style & ES_PASSWORD) != 0, row.masked);
        // Typing a 26th character is refused.
        for (int i = 0; i < 26; ++i) SendMessageW(control, WM_CHAR, L'x', 0);
        EXPECT_EQ(GetWindowTextLengthW(control), 25);
        SetWindowTextW(control, L"");
      }
    }
  }
}

struct Enabled {
  bool controlButton;
  bool boxes;
};

TEST_F(DialogTest, EnabledStatesFollowTheSession) {
  auto check = [&](const char* state, Enabled expected, const wchar_t* buttonText) {
    SCOPED_TRACE(state);
    EXPECT_EQ(IsWindowEnabled(Control(ControlId::kBtnControl)) != FALSE, expected.controlButton);
    EXPECT_EQ(IsWindowEnabled(Control(ControlId::kEditUserName)) != FALSE, expected.boxes);
    EXPECT_EQ(IsWindowEnabled(Control(ControlId::kEditPassword)) != FALSE, expected.boxes);
    EXPECT_TRUE(IsWindowEnabled(Control(ControlId::kBtnPrint)));
    EXPECT_FALSE(IsWindowEnabled(Control(ControlId::kStatus)));
    EXPECT_FALSE(IsWindowEnabled(Control(ControlId::kLabelUserName)));
    EXPECT_FALSE(IsWindowEnabled(Control(ControlId::kLabelPassword)));
    EXPECT_EQ(TextOf(Control(ControlId::kBtnControl)), buttonText);
  };

  StartSmall();
  check("connecting", {false, true}, L"Take Control");

  ASSERT_TRUE(recorder.Greet());
  ASSERT_TRUE(WaitStatus(kStatusViewMode));
  ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(Control(ControlId::kBtnControl)) != FALSE; }));
  check("view mode", {true, true}, L"Take Control");
  EXPECT_EQ(TextOf(Control(ControlId::kStatus)), std::wstring(kStatusViewMode.begin(), kStatusViewMode.end()));

  EnterControlMode();
  check("control mode", {true, false}, L"Release Control");
  // The login sent what was typed, with the web user ID, and emptied the boxes.
  const std::vector<ViewerMessage> login = recorder.messages();
  ASSERT_EQ(login.size(), 2u);
  EXPECT_EQ(login[0].code, MessageCode::kControlRequest);
  EXPECT_EQ(login[0].webUserId, 7);
  EXPECT_EQ(login[1].code, MessageCode::kCredentials);
  EXPECT_EQ(CredentialsText(login[1].credentials.userName), u"demo");
  EXPECT_EQ(GetWindowTextLengthW(Control(ControlId::kEditUserName)), 0);
  EXPECT_EQ(GetWindowTextLengthW(Control(ControlId::kEditPassword)), 0);

  const std::size_t before = recorder.messageCount();
  Click(ControlId::kBtnControl);
  ASSERT_TRUE(WaitMessages(before + 2));
  EXPECT_FALSE(dialog->core().session().controlMode());
  ASSERT_TRUE(recorder.SendStatus(51));
  ASSERT_TRUE(WaitStatus(kStatusViewMode));
  ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(Control(ControlId::kEditUserName)) != FALSE; }));
  check("view mode again", {true, true}, L"Take Control");
}

TEST_F(DialogTest, ColourRequestsAnswerWithOneWhiteBrushOfEachKind) {
  StartSmall();
  HDC dc = GetDC(Window());
  for (UINT message : {WM_CTLCOLORDLG, WM_CTLCOLORSTATIC}) {
    SCOPED_TRACE(message == WM_CTLCOLORDLG ? "dialog" : "static");
    SetBkColor(dc, RGB(0, 0, 0));
    const LPARAM from = message == WM_CTLCOLORDLG ? reinterpret_cast<LPARAM>(Window())
                                                  : reinterpret_cast<LPARAM>(Control(ControlId::kStatus));
    auto first = reinterpret_cast<HBRUSH>(SendMessageW(Window(), message, reinterpret_cast<WPARAM>(dc), from));
    auto second = reinterpret_cast<HBRUSH>(SendMessageW(Window(), message, reinterpret_cast<WPARAM>(dc), from));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    LOGBRUSH brush{};
    ASSERT_EQ(GetObjectW(first, sizeof brush, &brush), static_cast<int>(sizeof brush));
    EXPECT_EQ(brush.lbStyle, static_cast<UINT>(BS_SOLID));
    EXPECT_EQ(brush.lbColor, RGB(255, 255, 255));
    EXPECT_EQ(GetBkColor(dc), RGB(255, 255, 255));
  }
  ReleaseDC(Window(), dc);
  // The band below the picture between the controls, and the picture area before any
  // image, are white on the screen.
  RedrawWindow(Window(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  EXPECT_EQ(Shown(70, kHeight + 90), RGB(255, 255, 255));
  EXPECT_EQ(Shown(160, kHeight / 2), RGB(255, 255, 255));
  EXPECT_EQ(Shown(kWidth - 10, kHeight + 30), RGB(255, 255, 255));  // the status line's background
}

TEST_F(DialogTest, ExpirySendsCloseToTheTopLevelWindow) {
  timing_scale::testing::SetScale(1, 10);  // 1 s less 100 ms becomes 90 ms
  StartSmall();
  ASSERT_TRUE(recorder.Greet(1));
  ASSERT_TRUE(WaitUntil([&] { return !systemCommands.empty(); }));
  EXPECT_EQ(systemCommands[0], static_cast<WPARAM>(SC_CLOSE));
  ASSERT_EQ(messageBoxes.size(), 1u);
  EXPECT_EQ(messageBoxes[0].text, kSessionExpiredText);
  EXPECT_EQ(messageBoxes[0].caption, kSessionExpiredCaption);
  // The host's default handling closes it, and the dialog's session stops with it.
  ASSERT_TRUE(WaitUntil([&] { return host == nullptr; }));
  EXPECT_EQ(dialog->window(), nullptr);
  EXPECT_FALSE(dialog->core().SessionStarted());
  EXPECT_TRUE(dialog->core().startPending());
  EXPECT_TRUE(WaitUntil([&] { return recorder.viewerClosed(); }));
}

TEST_F(DialogTest, NoExpiryWithoutATimeOut) {
  StartInViewMode(0);
  EXPECT_EQ(dialog->sessionTimerRemainingMs(), -1);
}

}  // namespace
}  // namespace remote_display::test

/*
 * Drives the password popover controller with a recording presenter, so that each test can compare
 * the exact order of present, close and manager calls. The controller decides what is shown, while
 * the presenter only reports whether it could present. Closing can start from either side: the
 * controller tells the presenter to close, or the presenter reports that it already has.
 */
#include "core/credentials/AutoFillPopoverController.h"
#include "fakes/FakeWebView.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// Logs calls in order; with inWindow off, the attempt is still logged but reported as failed.
struct PanelView : AutoFillPopoverPresenter {
    bool present(WebView& webView, const FieldRect& rect) override {
        log.push_back("present");
        return inWindow;
    }
    void close() override { log.push_back("close"); }
    void openPasswordManager() override { log.push_back("manager"); }
    bool inWindow = true;
    std::vector<std::string> log;
};

class PanelTest : public ::testing::Test {
protected:
    PanelTest() : page(WebViewConfiguration{}) { panel.setPresenter(&view); }
    void show(std::vector<SavedCredential> list, std::function<void(const SavedCredential&)> onSelect = nullptr) {
        panel.show(page, FieldRect{1, 2, 3, 4}, "example.com", std::move(list), std::move(onSelect));
    }
    AutoFillPopoverController panel;
    PanelView view;
    fakes::FakeWebView page;
    std::vector<SavedCredential> logins{SavedCredential("example.com", "a"), SavedCredential("example.com", "b")};
};

TEST_F(PanelTest, AShowReplacesTheOpenPanelAndDismissIsSafeAnyTime) {
    panel.dismiss();
    EXPECT_TRUE(view.log.empty());
    show(logins);
    // Shows one row instead of two, so the check of credentials() proves that the list was
    // replaced as well.
    show({logins[1]});
    EXPECT_EQ(view.log, (std::vector<std::string>{"present", "close", "present"}));
    ASSERT_TRUE(panel.isShown());
    EXPECT_EQ(panel.credentials(), std::vector<SavedCredential>{logins[1]});
    panel.dismiss();
    panel.dismiss();
    EXPECT_EQ(view.log.back(), "close");
    // Present, close, present, close: the second dismiss adds nothing.
    EXPECT_EQ(view.log.size(), 4u);
    EXPECT_FALSE(panel.isShown());
    EXPECT_EQ(panel.webView(), nullptr);
}

TEST_F(PanelTest, ChoosingARowClosesThePanelBeforeTheCallback) {
    bool closedFirst = false;
    std::optional<SavedCredential> chosen;
    show(logins, [&](const SavedCredential& c) {
        // Evaluated inside the callback, since afterwards the panel would be closed in either
        // order.
        closedFirst = !panel.isShown() && view.log.back() == "close";
        chosen = c;
    });
    // With two rows, index 5 is ignored and the panel stays open, as the next selection still
    // works.
    panel.select(5);  // no such row
    EXPECT_FALSE(chosen);
    panel.select(1);
    EXPECT_TRUE(closedFirst);
    EXPECT_EQ(chosen, logins[1]);
    panel.select(0);  // closed: a late click does nothing
    EXPECT_EQ(chosen, logins[1]);
}

TEST_F(PanelTest, WithoutAWindowOrAPresenterNothingIsShown) {
    // First the presenter refuses, then there is none; the panel must count as closed in both
    // cases.
    view.inWindow = false;
    show(logins);
    EXPECT_FALSE(panel.isShown());
    panel.setPresenter(nullptr);
    show(logins);
    EXPECT_FALSE(panel.isShown());
}

TEST_F(PanelTest, ManagingPasswordsClosesThePanelAndOpensTheTool) {
    show(logins);
    panel.managePasswords();
    EXPECT_FALSE(panel.isShown());
    EXPECT_EQ(view.log, (std::vector<std::string>{"present", "close", "manager"}));
    // The view closed by itself (a click outside): forgotten without closing again.
    show(logins);
    panel.presenterDidClose();
    EXPECT_FALSE(panel.isShown());
    panel.dismiss();
    // The last entry is still the second show, so neither the report nor the dismiss led to a
    // close call.
    EXPECT_EQ(view.log.back(), "present");
}

}  // namespace

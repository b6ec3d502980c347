#pragma once
// Shows the dialogs pages cause (HTTP authentication, JavaScript alert, confirm and prompt, file
// inputs). Core builds every text; the UI only draws them and reports the answer. Set once by the app;
// without one every such dialog is answered as cancelled.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class WebView;

// One informational alert made for one request.
struct PageAlert {
    enum class Kind { authentication, alert, confirm, prompt };
    // A text field under the texts, top to bottom; 280 by 24, 8 apart.
    struct Field {
        std::string placeholder;
        std::string text;
        bool secure = false;
        bool operator==(const Field&) const = default;
    };

    Kind kind = Kind::alert;
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons;  // in order; the first one confirms
    std::vector<Field> fields;         // the first one takes the typing focus
    bool operator==(const PageAlert&) const = default;
};

struct PageAlertAnswer {
    bool firstButton = false;             // anything else counts as cancel
    std::vector<std::string> fieldTexts;  // as typed, one per field
};

struct OpenPanelRequest {
    bool allowsMultipleSelection = false;
    bool canChooseDirectories = false;
    bool canChooseFiles = true;
};

class PageDialogPresenter {
public:
    virtual ~PageDialogPresenter() = default;

    // parent: the web view whose window the dialog belongs to (modal over it); nullptr or a view in no
    // window: modal for the application. The completion is called exactly once.
    virtual void presentAlert(const PageAlert& alert, WebView* parent,
                              std::function<void(const PageAlertAnswer&)> completion) = 0;
    // The completion gets the chosen paths, or nullopt when cancelled.
    virtual void presentOpenPanel(const OpenPanelRequest& request, WebView* parent,
                                  std::function<void(std::optional<std::vector<std::string>>)> completion) = 0;

    static PageDialogPresenter* shared();
    static void setShared(PageDialogPresenter* presenter);
};

}  // namespace ostrel

// The page side of password autofill, in every frame. Runs in the browser's isolated world: it
// sees the page's DOM but not its scripts, and only it can post on the "ostrelAutoFill" channel.
// Messages (one flat object each):
//   {action: "focus", rect: {x, y, width, height}, isTopFrame, hostname}  a login field got focus
//   {action: "blur", isTopFrame, hostname}                                 focus left the login fields
//   {action: "submitted", hostname, username, password, isTopFrame}        a login form was sent
// window.__ostrelAutoFill.fill(username, password) (in this world) puts a login into the form of
// the login field focused last.
(function () {
    "use strict";
    if (window.__ostrelAutoFill) return;

    function channel() {
        try {
            return window.webkit.messageHandlers.ostrelAutoFill;
        } catch (e) {
            return null;
        }
    }

    function isTopFrame() {
        try {
            return window.top === window;
        } catch (e) {
            return false;
        }
    }

    function post(message) {
        var handler = channel();
        if (!handler) return;
        message.isTopFrame = isTopFrame();
        message.hostname = location.hostname || "";
        try {
            handler.postMessage(message);
        } catch (e) {
        }
    }

    var USERNAME_TYPES = { text: true, email: true, tel: true, "": true };

    function isInput(el) {
        return !!el && el.nodeType === 1 && el.tagName === "INPUT";
    }

    function isPasswordField(el) {
        return isInput(el) && (el.type || "").toLowerCase() === "password";
    }

    function isVisible(el) {
        if (!el || el.disabled || el.type === "hidden") return false;
        var r = el.getBoundingClientRect();
        if (r.width === 0 && r.height === 0) return false;
        var style = window.getComputedStyle(el);
        return style.visibility !== "hidden" && style.display !== "none";
    }

    // The form a field belongs to, or for forms built without <form> the nearest ancestor that
    // also holds a password field.
    function containerOf(field) {
        if (field.form) return field.form;
        for (var node = field.parentElement; node; node = node.parentElement) {
            if (node.querySelector('input[type="password" i]')) return node;
            if (node === document.body) break;
        }
        return document.body || document.documentElement;
    }

    function inputsOf(container) {
        return Array.prototype.slice.call(container.querySelectorAll("input"));
    }

    function passwordFieldsOf(container) {
        return inputsOf(container).filter(function (el) {
            return isPasswordField(el) && isVisible(el);
        });
    }

    // The user-name field that goes with a password field: one marked as such, else the last
    // visible text-like field before the password field.
    function usernameFieldFor(password, container) {
        var inputs = inputsOf(container);
        var marked = inputs.filter(function (el) {
            var ac = (el.getAttribute("autocomplete") || "").toLowerCase();
            return !isPasswordField(el) && isVisible(el) && ac.split(/\s+/).indexOf("username") !== -1;
        });
        if (marked.length) return marked[0];
        var before = null;
        for (var i = 0; i < inputs.length; i++) {
            var el = inputs[i];
            if (el === password) break;
            if (!isPasswordField(el) && USERNAME_TYPES[(el.type || "").toLowerCase()] && isVisible(el)) before = el;
        }
        return before;
    }

    // A field counts as a login field when it is a password field, or the user-name field of a
    // container with a password field.
    function isLoginField(el) {
        if (!isInput(el)) return false;
        if (isPasswordField(el)) return true;
        if (!USERNAME_TYPES[(el.type || "").toLowerCase()]) return false;
        var container = containerOf(el);
        var passwords = passwordFieldsOf(container);
        return passwords.length > 0 && usernameFieldFor(passwords[0], container) === el;
    }

    function viewRect(el) {
        var r = el.getBoundingClientRect();
        var vv = window.visualViewport;
        var scale = vv && vv.scale ? vv.scale : 1;
        var left = vv ? vv.offsetLeft : 0;
        var top = vv ? vv.offsetTop : 0;
        return {
            x: (r.left - left) * scale,
            y: (r.top - top) * scale,
            width: r.width * scale,
            height: r.height * scale
        };
    }

    var lastLoginField = null;
    var filling = false;  // focus moved by fill() itself is not the user's

    document.addEventListener("focusin", function (event) {
        var el = event.target;
        if (filling || !isLoginField(el)) return;
        lastLoginField = el;
        post({ action: "focus", rect: viewRect(el) });
    }, true);

    document.addEventListener("focusout", function (event) {
        if (!isLoginField(event.target)) return;
        // Decide once focus has settled: moving between the two login fields posts a new focus,
        // and focus leaving the page for the browser's own panel is no blur of the page.
        setTimeout(function () {
            if (!document.hasFocus()) return;
            if (isLoginField(document.activeElement)) return;
            post({ action: "blur" });
        }, 0);
    }, true);

    var lastSubmission = { username: null, password: null, at: 0 };

    function reportSubmission(container) {
        if (!container) return;
        var passwords = passwordFieldsOf(container).filter(function (el) { return el.value; });
        if (!passwords.length) return;
        // A sign-up or change form names the new password; otherwise the first one typed.
        var password = passwords.filter(function (el) {
            return (el.getAttribute("autocomplete") || "").toLowerCase().indexOf("new-password") !== -1;
        })[0] || passwords[0];
        var userField = usernameFieldFor(passwords[0], container);
        var username = userField ? userField.value : "";
        var now = Date.now();
        // A click on the button and the form's submit event are one submission.
        if (lastSubmission.username === username && lastSubmission.password === password.value &&
            now - lastSubmission.at < 2000)
            return;
        lastSubmission = { username: username, password: password.value, at: now };
        post({ action: "submitted", username: username, password: password.value });
    }

    document.addEventListener("submit", function (event) {
        var form = event.target;
        if (form && form.tagName === "FORM") reportSubmission(form);
    }, true);

    // Sites that log in by script never submit a form: Enter in a password field, or a click on
    // a button of the login container, counts as well.
    document.addEventListener("keydown", function (event) {
        if (event.key === "Enter" && isPasswordField(event.target)) reportSubmission(containerOf(event.target));
    }, true);

    document.addEventListener("click", function (event) {
        var target = event.target;
        var button = target && target.closest ? target.closest('button, input[type="submit" i], input[type="image" i]') : null;
        if (!button) return;
        // type="button" is how pages mark buttons that send nothing ("show password" and the like).
        if (button.tagName === "BUTTON" && (button.type || "").toLowerCase() !== "submit") return;
        var container = button.form || (lastLoginField && containerOf(lastLoginField));
        if (container && container.contains(button)) reportSubmission(container);
    }, true);

    var valueSetter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;

    function setValue(el, value) {
        el.focus();
        valueSetter.call(el, value);
        // Frameworks listen for these rather than reading the value.
        el.dispatchEvent(new Event("input", { bubbles: true }));
        el.dispatchEvent(new Event("change", { bubbles: true }));
    }

    function fill(username, password) {
        if (typeof password !== "string") return false;
        var anchor = lastLoginField && lastLoginField.isConnected ? lastLoginField : null;
        if (!anchor) {
            var first = passwordFieldsOf(document.body || document.documentElement)[0];
            if (!first) return false;
            anchor = first;
        }
        var container = containerOf(anchor);
        var passwordField = isPasswordField(anchor) ? anchor : passwordFieldsOf(container)[0];
        if (!passwordField) return false;
        var userField = usernameFieldFor(passwordField, container);
        filling = true;
        try {
            if (userField && typeof username === "string" && username) setValue(userField, username);
            setValue(passwordField, password);
        } finally {
            filling = false;
        }
        lastLoginField = passwordField;
        return true;
    }

    Object.defineProperty(window, "__ostrelAutoFill", {
        value: Object.freeze({ fill: fill }),
        configurable: false,
        enumerable: false,
        writable: false
    });
})();

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Keeps an eye on a modal window that the editor opened and that must not outlive it. When the
    watch goes (with the editor), a window that is still modal is dismissed with the result 0, so
    a menu whose target has gone closes without a choice instead of lingering on the desktop. */
class ModalWatch
{
public:
    ModalWatch() = default;
    ~ModalWatch() { dismiss(); }

    void watch (juce::Component* window) { watched = window; }

    void dismiss()
    {
        if (auto* window = watched.getComponent())
            if (window->isCurrentlyModal (false))
                window->exitModalState (0);

        watched = nullptr;
    }

private:
    juce::Component::SafePointer<juce::Component> watched;

    JUCE_DECLARE_NON_COPYABLE (ModalWatch)
};

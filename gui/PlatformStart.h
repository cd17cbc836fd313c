#pragma once

namespace gui {

// While one lives, a window system that cannot be reached (a display named but not served,
// a platform that does not start) ends the program with one line on standard error and
// status 2, where Qt would abort with a core dump. What Qt says meanwhile is held back: it
// goes out as usual once the platform has started, or in that one line when it has not.
class PlatformStart
{
public:
    explicit PlatformStart(const char *program);
    ~PlatformStart();
    PlatformStart(const PlatformStart &) = delete;
    PlatformStart &operator=(const PlatformStart &) = delete;

    // The platform is up: messages go their usual way again, those held back first.
    void started();
};

} // namespace gui

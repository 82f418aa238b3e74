#pragma once

#ifdef _WIN32

#include <wx/wx.h>

// Wine (up to 8 at least) never shows what OpenGL draws into a child window: its copy to the screen fails and the
// area stays black. Under wine the canvas lies outside the visible area and this plain window shows the canvas's
// frames, read back after each draw, and hands its input on to the canvas.
class WxFramePresenter : public wxWindow {
public:
    WxFramePresenter(wxWindow* parent, const wxSize& size, wxWindow* canvas);

    // Shows the frame just drawn into the canvas's current GL context.
    void presentCurrentFrame(int width, int height);

    static bool needed();

private:
    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    void forward(wxEvent& event);

    wxWindow* canvas;
    wxBitmap frame;
};

#endif

/*
 * Presents OpenGL frames through a plain window. The canvas is kept at the same size just left of
 * the visible area. Each drawn frame is read back from the back buffer into a bitmap painted here,
 * and keyboard and mouse events are handed on to the canvas. presentCurrentFrame needs the
 * canvas's context current while the drawn frame is still in the back buffer.
 */
#include "wxframepresenter.h"

#ifdef _WIN32

#include <wx/glcanvas.h>
#include <wx/msw/wrapwin.h>

#include "omvilib/base/redrawrequest.h"

bool WxFramePresenter::needed() {
    // Under Wine, ntdll exports wine_get_version; whether that export exists is the test.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

WxFramePresenter::WxFramePresenter(wxWindow* parent, const wxSize& size, wxWindow* canvas)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, size, wxBORDER_SUNKEN | wxWANTS_CHARS), canvas(canvas) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &WxFramePresenter::OnPaint, this);
    Bind(wxEVT_SIZE, &WxFramePresenter::OnSize, this);
    for (const auto& type : {wxEVT_KEY_DOWN, wxEVT_KEY_UP, wxEVT_CHAR})
        Bind(type, [this](wxKeyEvent& event) { forward(event); });
    for (const auto& type :
         {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_UP, wxEVT_MIDDLE_DCLICK,
          wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP, wxEVT_RIGHT_DCLICK, wxEVT_MOTION, wxEVT_MOUSEWHEEL})
        Bind(type, [this](wxMouseEvent& event) { forward(event); });
}

void WxFramePresenter::forward(wxEvent& event) { canvas->GetEventHandler()->ProcessEvent(event); }

void WxFramePresenter::OnSize(wxSizeEvent& event) {
    event.Skip();
    // The toolkit draws only into a shown canvas: it stays shown, of the same size, beside the visible area.
    const wxSize size = GetClientSize();
    // Example: an 800-pixel-wide client puts the canvas at x = -801.
    canvas->SetSize(-size.x - 1, 0, size.x, size.y);
}

void WxFramePresenter::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    if (frame.IsOk()) dc.DrawBitmap(frame, 0, 0);
    // Each paint asks for a new frame, so an uncovered window soon gets fresh contents.
    RedrawRequest::post();
}

void WxFramePresenter::presentCurrentFrame(int width, int height) {
    if (width <= 0 || height <= 0) return;
    // The image takes the buffer; rows come bottom first from GL.
    auto* pixels = static_cast<unsigned char*>(malloc(static_cast<size_t>(width) * height * 3));
    if (!pixels) return;
    // Alignment 1 packs rows at exactly width * 3 bytes, the size allocated; 4 restores GL's
    // default.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Mirror(false) flips the image vertically, so the top row comes first.
    frame = wxBitmap(wxImage(width, height, pixels).Mirror(false));
    wxClientDC dc(this);
    dc.DrawBitmap(frame, 0, 0);
}

#endif

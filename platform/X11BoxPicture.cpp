/*
 * Lays out and pre-renders a message box with Cairo and Pango. layOutBox measures the text on a
 * throwaway 1×1 surface. It sizes the box from that measurement, the icon and the button row, and
 * places the OK button, with Cancel to its right when asked. It then calls drawBox once per press
 * state. Each drawing paints the white body, the grey bottom band, the information icon, the
 * wrapped text and every button, then copies the RGB24 pixels into a tightly packed vector, so
 * later painting only picks one stored picture.
 */
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/internal/X11Display.h"

namespace platform::x11 {

namespace {

// Builds a Pango layout at a fixed 96 dpi in BOX_FONT; the caller owns it and must g_object_unref
// it. A positive maxWidth wraps at word boundaries, breaking inside a word only when it is longer
// than the line; zero or less leaves the text on one line, as button labels need.
PangoLayout* makeTextLayout(cairo_t* cr, const std::string& text, int maxWidth) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    // Fixing the resolution makes the measurement in layOutBox and the drawing in drawBox agree;
    // the context_changed call makes the layout take up the new setting.
    pango_cairo_context_set_resolution(pango_layout_get_context(layout), 96.0);
    pango_layout_context_changed(layout);
    PangoFontDescription* font = pango_font_description_from_string(BOX_FONT);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    if (maxWidth > 0) {
        // Pango widths are in Pango units, so pixels are multiplied by PANGO_SCALE.
        pango_layout_set_width(layout, maxWidth * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    return layout;
}

// Draws a round icon ICON_SIZE square with its corner at (left, top): a gradient disc with a
// darker outline, then a white dot above a stem with a small serif and foot. save and restore undo
// the translation, so later drawing is in box coordinates again.
void drawInformationIcon(cairo_t* cr, double left, double top) {
    const double centre = ICON_SIZE / 2.0;
    cairo_save(cr);
    cairo_translate(cr, left, top);
    cairo_pattern_t* shade =
        cairo_pattern_create_radial(centre - 5, centre - 6, 2, centre, centre, centre);
    cairo_pattern_add_color_stop_rgb(shade, 0, 0.45, 0.70, 0.98);
    cairo_pattern_add_color_stop_rgb(shade, 1, 0.08, 0.33, 0.75);
    cairo_arc(cr, centre, centre, centre - 1, 0, 2 * G_PI);
    cairo_set_source(cr, shade);
    // fill_preserve keeps the circle path so the same outline can be stroked next.
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(shade);
    cairo_set_source_rgb(cr, 0.06, 0.26, 0.58);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_arc(cr, centre, 9.5, 2.4, 0, 2 * G_PI);
    cairo_fill(cr);
    cairo_rectangle(cr, centre - 2, 14, 4, 11);
    cairo_fill(cr);
    cairo_rectangle(cr, centre - 4, 14, 4, 2);
    cairo_rectangle(cr, centre - 4, 23.5, 8, 1.5);
    cairo_fill(cr);
    cairo_restore(cr);
}

// Adds a closed rounded-rectangle sub-path, corners going clockwise from the top right;
// new_sub_path stops the first arc joining an earlier current point, and the caller fills or
// strokes it.
void roundedRectangle(cairo_t* cr, double x, double y, double width, double height, double radius) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + width - radius, y + radius, radius, -G_PI / 2, 0);
    cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, G_PI / 2);
    cairo_arc(cr, x + radius, y + height - radius, radius, G_PI / 2, G_PI);
    cairo_arc(cr, x + radius, y + radius, radius, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
}

// Renders one complete picture of the box, with button index pressed drawn pushed in, or none for
// -1; layOutBox stores the result for -1 in pictures[0] and for button i in pictures[i+1].
std::vector<std::uint32_t> drawBox(const BoxLayout& layout, const std::string& text, int textHeight,
                                   int pressed) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.width, layout.height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // The band covers the bottom BAND_HEIGHT rows, with a one-pixel darker line along its top
    // edge.
    const int bandTop = layout.height - BAND_HEIGHT;
    cairo_rectangle(cr, 0, bandTop, layout.width, BAND_HEIGHT);
    cairo_set_source_rgb(cr, 0xF0 / 255.0, 0xF0 / 255.0, 0xF0 / 255.0);
    cairo_fill(cr);
    cairo_rectangle(cr, 0, bandTop, layout.width, 1);
    cairo_set_source_rgb(cr, 0xDF / 255.0, 0xDF / 255.0, 0xDF / 255.0);
    cairo_fill(cr);

    drawInformationIcon(cr, BOX_PADDING, BOX_PADDING);
    // A text shorter than the icon sits level with its middle.
    const int textTop = BOX_PADDING + (textHeight < ICON_SIZE ? (ICON_SIZE - textHeight) / 2 : 0);
    // Same font, width and wrapping as in layOutBox, so the text fills exactly the space measured
    // there.
    PangoLayout* textLayout = makeTextLayout(cr, text, TEXT_MAX_WIDTH);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, TEXT_LEFT, textTop);
    pango_cairo_show_layout(cr, textLayout);
    g_object_unref(textLayout);

    for (std::size_t i = 0; i < layout.buttons.size(); ++i) {
        const BoxButton& button = layout.buttons[i];
        const bool down = pressed == static_cast<int>(i);
        // The half-pixel offset puts the 1-pixel frame on pixel centres so it is crisp; width and
        // height lose one pixel to keep the frame inside the button's cell.
        const double x = button.x + 0.5;
        const double y = button.y + 0.5;
        roundedRectangle(cr, x, y, BUTTON_WIDTH - 1, BUTTON_HEIGHT - 1, 3);
        cairo_pattern_t* face = cairo_pattern_create_linear(0, y, 0, y + BUTTON_HEIGHT);
        if (down) {
            cairo_pattern_add_color_stop_rgb(face, 0, 0.80, 0.89, 0.96);
            cairo_pattern_add_color_stop_rgb(face, 1, 0.66, 0.80, 0.92);
        } else {
            cairo_pattern_add_color_stop_rgb(face, 0, 0.96, 0.96, 0.96);
            cairo_pattern_add_color_stop_rgb(face, 1, 0.85, 0.85, 0.85);
        }
        cairo_set_source(cr, face);
        cairo_fill_preserve(cr);
        cairo_pattern_destroy(face);
        // The default button (OK, answered by Enter) has the blue frame.
        if (button.id == IDOK)
            cairo_set_source_rgb(cr, 0.24, 0.50, 0.69);
        else
            cairo_set_source_rgb(cr, 0.44, 0.44, 0.44);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);

        // Labels are not wrapped and are centred by their pixel extents with integer division, so
        // a 30-pixel label in a 75-pixel button starts 22 pixels in.
        PangoLayout* label = makeTextLayout(cr, button.label, 0);
        PangoRectangle extent;
        pango_layout_get_pixel_extents(label, nullptr, &extent);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, button.x + (BUTTON_WIDTH - extent.width) / 2,
                      button.y + (BUTTON_HEIGHT - extent.height) / 2);
        pango_cairo_show_layout(cr, label);
        g_object_unref(label);
    }
    // Destroying the context and flushing makes all drawing reach the image memory before it is
    // read.
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    // Cairo rows may be padded to stride bytes, so each row of width 4-byte pixels is copied on
    // its own into a vector with no padding.
    std::vector<std::uint32_t> picture(static_cast<std::size_t>(layout.width) * layout.height);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < layout.height; ++y)
        std::memcpy(picture.data() + static_cast<std::size_t>(y) * layout.width, data + y * stride,
                    static_cast<std::size_t>(layout.width) * 4);
    cairo_surface_destroy(surface);
    return picture;
}

}  // namespace

std::shared_ptr<const BoxLayout> layOutBox(const std::string& text, bool okCancel) {
    auto layout = std::make_shared<BoxLayout>();
    // A 1×1 surface is enough to give Pango a Cairo context to measure against.
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* cr = cairo_create(scratch);
    PangoLayout* textLayout = makeTextLayout(cr, text, TEXT_MAX_WIDTH);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(textLayout, nullptr, &logical);
    g_object_unref(textLayout);
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);

    const int buttonCount = okCancel ? 2 : 1;
    const int buttonsWidth =
        2 * BUTTON_MARGIN + buttonCount * BUTTON_WIDTH + (buttonCount - 1) * BUTTON_GAP;
    // Wide enough for the text right of TEXT_LEFT plus padding, and for the button row with its
    // margins, and never narrower than BOX_MIN_WIDTH.
    layout->width =
        std::max({TEXT_LEFT + logical.width + BOX_PADDING, buttonsWidth, BOX_MIN_WIDTH});
    // Padding above and below whichever is taller, icon or text, plus the band.
    layout->height = 2 * BOX_PADDING + std::max(ICON_SIZE, logical.height) + BAND_HEIGHT;
    // Buttons are placed right to left from the right margin; inserting at the front keeps them in
    // left-to-right order, with OK always at index 0.
    int buttonX = layout->width - BUTTON_MARGIN - BUTTON_WIDTH;
    const int buttonY = layout->height - BUTTON_MARGIN - BUTTON_HEIGHT;
    if (okCancel) {
        layout->buttons.insert(layout->buttons.begin(),
                               BoxButton{IDCANCEL, "取消", buttonX, buttonY});
        buttonX -= BUTTON_WIDTH + BUTTON_GAP;
    }
    layout->buttons.insert(layout->buttons.begin(), BoxButton{IDOK, "确定", buttonX, buttonY});
    // pressed runs from -1 to buttonCount - 1, so pictures gets two entries for OK alone and three
    // for OK and Cancel.
    for (int pressed = -1; pressed < buttonCount; ++pressed)
        layout->pictures.push_back(drawBox(*layout, text, logical.height, pressed));
    return layout;
}

}  // namespace platform::x11

// draw-pictures: draws the splash window's pictures and the icons with cairo
// and pango and writes them as PNG files into the given folder (default: the
// current one). The build does not run it; the PNGs it wrote are kept next
// to it in res/. Run it again after changing the artwork:
//
//   draw-pictures path/to/res
//
// Sizes and PNG colour types are fixed by the window's layout: the
// background is RGB without alpha (413 x 267), everything else RGBA.

#include <cairo.h>
#include <pango/pangocairo.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace {

// Angles passed to cairo are in radians, and with the y axis pointing down they turn clockwise on
// the image: PI / 2 is a quarter turn from the positive x axis towards the positive y axis.
constexpr double PI = 3.14159265358979323846;

struct Rgb {
    double r, g, b;
};

// Splits 0xRRGGBB into cairo's 0..1 channels; bits above the low 24 are ignored. For example
// 0xC8102E gives r = 200/255 ≈ 0.784, g = 16/255 ≈ 0.063, b = 46/255 ≈ 0.180.
Rgb hex(unsigned value) {
    return Rgb{((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0,
               (value & 0xFF) / 255.0};
}

// Replaces whatever source was set before, gradient included, so the next fill or stroke uses this
// flat colour.
void setColour(cairo_t* cr, unsigned value, double alpha = 1.0) {
    const Rgb c = hex(value);
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

void addStop(cairo_pattern_t* pattern, double offset, unsigned value, double alpha = 1.0) {
    const Rgb c = hex(value);
    cairo_pattern_add_color_stop_rgba(pattern, offset, c.r, c.g, c.b, alpha);
}

// Adds only a path; the caller fills or strokes it. The new sub-path keeps the first arc from
// being joined by a line to an earlier current point, and each later cairo_arc adds the straight
// edge from the previous corner. With r equal to half of h the ends become semicircles, as in the
// trough and the fill bar.
void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, PI / 2, PI);
    cairo_arc(cr, x + r, y + r, r, PI, 3 * PI / 2);
    cairo_close_path(cr);
}

// Text centred on (cx, cy), in a font of `pixels` height.
void drawText(cairo_t* cr, const std::string& text, double cx, double cy, double pixels, bool bold,
              const std::function<void()>& fill, double outline = 0, unsigned outlineColour = 0) {
    // Centres on the ink box, the pixels the glyphs actually cover, so line spacing and side
    // bearings do not shift the text. Moving to cx - ink.x - ink.width / 2 places the ink's centre
    // on cx, and likewise for cy.
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("WenQuanYi Micro Hei");
    // An absolute size is in device units times PANGO_SCALE, so `pixels` is a pixel height, not a
    // point size.
    pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
    pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout, font);
    // The layout keeps its own copy of the description, so it can be freed here.
    pango_font_description_free(font);
    pango_layout_set_text(layout, text.c_str(), -1);
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    // The save and restore keep the outline colour, line width, line join and the source set by
    // `fill` from reaching the caller's later drawing.
    cairo_save(cr);
    cairo_move_to(cr, cx - ink.x - ink.width / 2.0, cy - ink.y - ink.height / 2.0);
    // Adds the glyph outlines to the current path instead of painting them, so the same path can
    // be stroked and then filled.
    pango_cairo_layout_path(cr, layout);
    // The outline is stroked before the fill, so the fill covers its inner half. With the title's
    // outline of 5, a ring of about 2.5 px shows outside the glyphs.
    if (outline > 0) {
        setColour(cr, outlineColour);
        cairo_set_line_width(cr, outline);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_stroke_preserve(cr);
    }
    // The callback sets the source just before filling, which lets a caller pass a gradient as
    // well as a flat colour.
    fill();
    cairo_fill(cr);
    cairo_restore(cr);
    g_object_unref(layout);
}

// Card suits, centred on (x, y), about `s` pixels tall.
void heart(cairo_t* cr, double x, double y, double s) {
    // Each suit only builds a path; the caller sets the colour and fills. The heart runs from its
    // bottom point at y + 0.45 s through two curves that meet in the notch at y - 0.25 s.
    cairo_move_to(cr, x, y + 0.45 * s);
    cairo_curve_to(cr, x - 0.7 * s, y - 0.05 * s, x - 0.45 * s, y - 0.6 * s, x, y - 0.25 * s);
    cairo_curve_to(cr, x + 0.45 * s, y - 0.6 * s, x + 0.7 * s, y - 0.05 * s, x, y + 0.45 * s);
    cairo_close_path(cr);
}

// The body's two lobes end at the stem's sides (± 0.04 s), and a trapezoid stem widens to ± 0.18 s
// at y + 0.5 s.
void spade(cairo_t* cr, double x, double y, double s) {
    cairo_move_to(cr, x, y - 0.5 * s);
    cairo_curve_to(cr, x + 0.7 * s, y + 0.0 * s, x + 0.45 * s, y + 0.5 * s, x + 0.04 * s,
                   y + 0.18 * s);
    cairo_line_to(cr, x + 0.18 * s, y + 0.5 * s);
    cairo_line_to(cr, x - 0.18 * s, y + 0.5 * s);
    cairo_line_to(cr, x - 0.04 * s, y + 0.18 * s);
    cairo_curve_to(cr, x - 0.45 * s, y + 0.5 * s, x - 0.7 * s, y + 0.0 * s, x, y - 0.5 * s);
    cairo_close_path(cr);
}

// Four inward-bowed curves with tips at ± 0.38 s across and ± 0.5 s up and down.
void diamond(cairo_t* cr, double x, double y, double s) {
    cairo_move_to(cr, x, y - 0.5 * s);
    cairo_curve_to(cr, x + 0.15 * s, y - 0.25 * s, x + 0.25 * s, y - 0.1 * s, x + 0.38 * s, y);
    cairo_curve_to(cr, x + 0.25 * s, y + 0.1 * s, x + 0.15 * s, y + 0.25 * s, x, y + 0.5 * s);
    cairo_curve_to(cr, x - 0.15 * s, y + 0.25 * s, x - 0.25 * s, y + 0.1 * s, x - 0.38 * s, y);
    cairo_curve_to(cr, x - 0.25 * s, y - 0.1 * s, x - 0.15 * s, y - 0.25 * s, x, y - 0.5 * s);
    cairo_close_path(cr);
}

// Three circles of radius 0.2 s, each begun as a new sub-path so no connecting line is drawn, plus
// a trapezoid stem from the centre down to y + 0.5 s.
void club(cairo_t* cr, double x, double y, double s) {
    const double r = 0.2 * s;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y - 0.24 * s, r, 0, 2 * PI);
    cairo_new_sub_path(cr);
    cairo_arc(cr, x - 0.22 * s, y + 0.06 * s, r, 0, 2 * PI);
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + 0.22 * s, y + 0.06 * s, r, 0, 2 * PI);
    cairo_move_to(cr, x - 0.05 * s, y);
    cairo_line_to(cr, x - 0.16 * s, y + 0.5 * s);
    cairo_line_to(cr, x + 0.16 * s, y + 0.5 * s);
    cairo_line_to(cr, x + 0.05 * s, y);
    cairo_close_path(cr);
}

using Suit = void (*)(cairo_t*, double, double, double);

// A playing card with its top-left corner at the origin, 58 x 82.
void card(cairo_t* cr, const char* rank, Suit suit, unsigned colour) {
    // Card size; the shadow drawn first is offset by (2.5, 3), so the card's marks reach 60.5 x
    // 85.
    const double w = 58, h = 82;
    // Shadow, face, border.
    roundedRect(cr, 2.5, 3, w, h, 6);
    setColour(cr, 0x000000, 0.35);
    cairo_fill(cr);
    roundedRect(cr, 0, 0, w, h, 6);
    cairo_pattern_t* face = cairo_pattern_create_linear(0, 0, w, h);
    addStop(face, 0, 0xFFFFFF);
    addStop(face, 1, 0xEDE6D6);
    cairo_set_source(cr, face);
    // Preserving the path lets the border stroke follow the same outline. cairo_set_source keeps
    // its own reference, so the gradient can be released once it is set.
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(face);
    setColour(cr, 0x8A7B5C);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // Corner indices and the big pip.
    drawText(cr, rank, 9.5, 11, 12, true, [&] { setColour(cr, colour); });
    suit(cr, 9.5, 24, 9);
    setColour(cr, colour);
    cairo_fill(cr);
    // Turning half a turn about (w, h) puts the second index upside down in the opposite corner:
    // (9.5, 11) maps to (58 - 9.5, 82 - 11) = (48.5, 71).
    cairo_save(cr);
    cairo_translate(cr, w, h);
    cairo_rotate(cr, PI);
    drawText(cr, rank, 9.5, 11, 12, true, [&] { setColour(cr, colour); });
    suit(cr, 9.5, 24, 9);
    setColour(cr, colour);
    cairo_fill(cr);
    cairo_restore(cr);
    // The large centre pip, 1 px below the card's middle.
    suit(cr, w / 2, h / 2 + 1, 30);
    setColour(cr, colour);
    cairo_fill(cr);
}

// A mahjong tile with its top-left corner at the origin: ivory face on a
// green back, 30 x 40 face.
void tile(cairo_t* cr, const std::function<void()>& engraving) {
    // Three layers, back to front: a shadow offset by (2, 5), the green back 4 px taller than the
    // face so 6 px of it shows below, then the 30 x 40 face.
    roundedRect(cr, 2, 5, 32, 42, 5);
    setColour(cr, 0x000000, 0.35);
    cairo_fill(cr);
    roundedRect(cr, 0, 2, 30, 44, 5);
    setColour(cr, 0x1D7A4A);
    cairo_fill(cr);
    roundedRect(cr, 0, 0, 30, 40, 5);
    cairo_pattern_t* face = cairo_pattern_create_linear(0, 0, 0, 40);
    addStop(face, 0, 0xFFFDF4);
    addStop(face, 1, 0xE9DFC4);
    cairo_set_source(cr, face);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(face);
    setColour(cr, 0xB3A279);
    cairo_set_line_width(cr, 0.8);
    cairo_stroke(cr);
    // The engraving is drawn last, in tile coordinates with the face's top-left at the origin, so
    // it lies on top of the face.
    engraving();
}

void stone(cairo_t* cr, double x, double y, double r, bool black) {
    // The shadow sits 1.2 px right and 1.5 px below the stone.
    cairo_arc(cr, x + 1.2, y + 1.5, r, 0, 2 * PI);
    setColour(cr, 0x000000, 0.35);
    cairo_fill(cr);
    // The inner circle of the gradient sits up and to the left of the centre, at a third of the
    // radius, so the stone's highlight falls there.
    cairo_pattern_t* shade = cairo_pattern_create_radial(x - r / 3, y - r / 3, r / 8, x, y, r);
    if (black) {
        addStop(shade, 0, 0x6A6A6A);
        addStop(shade, 1, 0x0A0A0A);
    } else {
        addStop(shade, 0, 0xFFFFFF);
        addStop(shade, 1, 0xC9C4B8);
    }
    cairo_arc(cr, x, y, r, 0, 2 * PI);
    cairo_set_source(cr, shade);
    cairo_fill(cr);
    cairo_pattern_destroy(shade);
}

// A stack of casino chips, bottom chip centred on (x, y).
void chips(cairo_t* cr, double x, double y, int count, unsigned colour) {
    const double rx = 17, ry = 6.5, thickness = 4.5;
    cairo_save(cr);
    cairo_translate(cr, 2, 2);
    cairo_scale(cr, 1, ry / rx);
    // The path is fixed when it is built, so the ellipse keeps its squashed shape after the
    // restore. Worked for y = 176: 176 * 17 / 6.5 ≈ 460.3, scaled by 6.5 / 17 gives 176, plus the
    // 2 px offset puts the shadow's centre at y = 178.
    cairo_arc(cr, x, y * rx / ry, rx, 0, 2 * PI);
    cairo_restore(cr);
    setColour(cr, 0x000000, 0.3);
    cairo_fill(cr);
    // Chips are drawn from the bottom up, each one 4.5 px higher, so every upper chip covers the
    // top of the one below. With count 5 at y = 176 the chips sit at 176, 171.5, 167, 162.5 and
    // 158, and the top face at 153.5.
    for (int i = 0; i < count; ++i) {
        const double cy = y - i * thickness;
        // Edge: a band with white notches.
        cairo_rectangle(cr, x - rx, cy - thickness, 2 * rx, thickness);
        cairo_save(cr);
        cairo_translate(cr, x, cy);
        cairo_scale(cr, 1, ry / rx);
        // Angles from 0 to PI give the lower half of the ellipse, the rounded bottom edge of the
        // band.
        cairo_arc(cr, 0, 0, rx, 0, PI);
        cairo_restore(cr);
        setColour(cr, colour);
        cairo_fill(cr);
        setColour(cr, 0x000000, 0.25);
        // A dark 0.8 px line along the band's top edge.
        cairo_rectangle(cr, x - rx, cy - thickness, 2 * rx, 0.8);
        cairo_fill(cr);
        for (double nx : {-12.0, -2.0, 8.0}) {
            cairo_rectangle(cr, x + nx, cy - thickness + 1, 4, thickness + 1.5);
            setColour(cr, 0xFFFFFF, 0.85);
            cairo_fill(cr);
        }
    }
    // Top face.
    const double top = y - count * thickness;
    cairo_save(cr);
    cairo_translate(cr, x, top);
    // Everything up to the restore is drawn under this vertical squash, strokes included: the dash
    // lengths and the 2.5 px line width shrink vertically by 6.5 / 17 as the circles do.
    cairo_scale(cr, 1, ry / rx);
    cairo_arc(cr, 0, 0, rx, 0, 2 * PI);
    setColour(cr, colour);
    cairo_fill_preserve(cr);
    setColour(cr, 0xFFFFFF, 0.9);
    cairo_set_line_width(cr, 2.5);
    // cairo copies the dash array, so the temporary std::array can go as soon as the call returns.
    cairo_set_dash(cr, std::array<double, 2>{5, 4}.data(), 2, 0);
    // Drops the path kept by the fill above; without it the outer ellipse would be stroked as well
    // as the dashed ring.
    cairo_new_path(cr);
    cairo_arc(cr, 0, 0, rx - 2, 0, 2 * PI);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_arc(cr, 0, 0, rx - 7, 0, 2 * PI);
    setColour(cr, 0xFFFFFF, 0.25);
    cairo_fill(cr);
    cairo_restore(cr);
}

// Takes ownership: the surface is destroyed whether or not the write worked, so each surface can
// be saved only once. A failure is printed and returned, not fatal.
bool save(cairo_surface_t* surface, const std::string& folder, const char* name) {
    const std::string path = folder + "/" + name;
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", path.c_str());
    cairo_surface_destroy(surface);
    return ok;
}

// 413 x 267 without alpha: the game table above, a dark band behind the
// status line and the bar (white text), a light band behind the tip line
// (dark red text).
cairo_surface_t* background() {
    // Bands by height: felt from 0 to 188, the dark band from 188 to 240 (52 px), the light band
    // from 240 to 267 (27 px).
    const int w = 413, h = 267;
    const double bandTop = 188, lightTop = 240;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(surface);

    // Felt.
    cairo_pattern_t* felt = cairo_pattern_create_radial(190, 90, 20, 206, 100, 260);
    addStop(felt, 0, 0x2F9A5C);
    addStop(felt, 0.55, 0x17703D);
    addStop(felt, 1, 0x073A1E);
    cairo_rectangle(cr, 0, 0, w, bandTop);
    cairo_set_source(cr, felt);
    cairo_fill(cr);
    cairo_pattern_destroy(felt);
    // A faint table line, as printed on a card table.
    cairo_save(cr);
    cairo_translate(cr, 206, 200);
    cairo_scale(cr, 1.55, 1);
    // From PI to 2 PI is the upper half. Scaled by 1.55, the radius of 150 reaches 232.5 px
    // across, so the arc leaves the image on both sides and tops out at y = 50. It is stroked
    // after the restore so the line keeps an even 1.5 px width.
    cairo_arc(cr, 0, 0, 150, PI, 2 * PI);
    cairo_restore(cr);
    setColour(cr, 0xE8D9A0, 0.18);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);

    // Go board corner, bleeding off the right edge.
    cairo_save(cr);
    // The board is placed at x = 318 and turned 0.12 rad anticlockwise, so most of its 140 px
    // width falls past the image's right edge at 413.
    cairo_translate(cr, 318, 96);
    cairo_rotate(cr, -0.12);
    roundedRect(cr, 3, 4, 140, 120, 4);
    setColour(cr, 0x000000, 0.35);
    cairo_fill(cr);
    cairo_pattern_t* wood = cairo_pattern_create_linear(0, 0, 140, 120);
    addStop(wood, 0, 0xE9BE74);
    addStop(wood, 1, 0xC8924A);
    roundedRect(cr, 0, 0, 140, 120, 4);
    cairo_set_source(cr, wood);
    cairo_fill(cr);
    cairo_pattern_destroy(wood);
    for (int i = 0; i < 7; ++i) {  // grain
        cairo_move_to(cr, 0, 8 + i * 17);
        cairo_curve_to(cr, 40, 2 + i * 17, 90, 16 + i * 17, 140, 6 + i * 17);
    }
    setColour(cr, 0x9C6A2E, 0.25);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    setColour(cr, 0x3B2410, 0.85);
    for (int i = 0; i < 8; ++i) {
        cairo_move_to(cr, 12 + i * 16, 12);
        cairo_line_to(cr, 12 + i * 16, 120);
        cairo_move_to(cr, 12, 12 + i * 16);
        cairo_line_to(cr, 140, 12 + i * 16);
    }
    cairo_set_line_width(cr, 0.9);
    cairo_stroke(cr);
    // The 200 x 200 border ends at 212 board units, well past the image on the right and bottom
    // (roughly x 528 and y 305 after the turn), so only its top and left sides show, marking the
    // board's corner.
    cairo_rectangle(cr, 12, 12, 200, 200);
    cairo_set_line_width(cr, 1.8);
    cairo_stroke(cr);
    // The star point at the fourth line in each direction.
    cairo_arc(cr, 12 + 3 * 16, 12 + 3 * 16, 2.2, 0, 2 * PI);  // star point
    cairo_fill(cr);
    // A radius of 7.3 is under half the 16 px spacing, so stones on neighbouring points leave a
    // gap of about 1.4 px.
    stone(cr, 12 + 2 * 16, 12 + 3 * 16, 7.3, true);
    stone(cr, 12 + 3 * 16, 12 + 2 * 16, 7.3, false);
    stone(cr, 12 + 4 * 16, 12 + 3 * 16, 7.3, true);
    stone(cr, 12 + 3 * 16, 12 + 4 * 16, 7.3, false);
    stone(cr, 12 + 5 * 16, 12 + 2 * 16, 7.3, false);
    stone(cr, 12 + 2 * 16, 12 + 5 * 16, 7.3, true);
    cairo_restore(cr);

    // Fanned cards on the left.
    struct Fan {
        const char* rank;
        Suit suit;
        unsigned colour;
        double angle;
    } fan[] = {{"A", spade, 0x1A1A1A, -0.36},
               {"K", heart, 0xC8102E, -0.12},
               {"Q", diamond, 0xC8102E, 0.12},
               {"J", club, 0x1A1A1A, 0.36}};
    // Each card turns about a common point (90, 170); the translation by (-29, -128) centres the
    // card horizontally on it, with its bottom edge 46 px above. Later cards are drawn over
    // earlier ones, so the J lies on top.
    for (const Fan& f : fan) {
        cairo_save(cr);
        cairo_translate(cr, 90, 170);
        cairo_rotate(cr, f.angle);
        cairo_translate(cr, -29, -128);
        card(cr, f.rank, f.suit, f.colour);
        cairo_restore(cr);
    }

    // Chips in front of the cards.
    chips(cr, 150, 176, 5, 0xC62828);
    chips(cr, 30, 180, 3, 0x1E4FA8);
    chips(cr, 182, 182, 2, 0x222222);

    // Mahjong tiles: red dragon, green dragon, five of circles.
    auto tileAt = [&](double x, double y, double angle, const std::function<void()>& e) {
        cairo_save(cr);
        cairo_translate(cr, x, y);
        cairo_rotate(cr, angle);
        tile(cr, e);
        cairo_restore(cr);
    };
    tileAt(212, 124, -0.06,
           [&] { drawText(cr, "中", 15, 20, 24, true, [&] { setColour(cr, 0xC0141C); }); });
    tileAt(245, 122, 0.0,
           [&] { drawText(cr, "發", 15, 20, 23, true, [&] { setColour(cr, 0x157A3A); }); });
    tileAt(278, 126, 0.07, [&] {
        // The five-of-circles layout; the middle dot (index 2) is red, and each dot's ivory centre
        // of radius 2.3 turns it into a ring.
        const double dots[][2] = {{8, 9}, {22, 9}, {15, 20}, {8, 31}, {22, 31}};
        int i = 0;
        for (const auto& d : dots) {
            cairo_arc(cr, d[0], d[1], 5, 0, 2 * PI);
            setColour(cr, i == 2 ? 0xC0141C : 0x1F4E9C);
            cairo_fill(cr);
            cairo_arc(cr, d[0], d[1], 2.3, 0, 2 * PI);
            setColour(cr, 0xFFFDF4);
            cairo_fill(cr);
            ++i;
        }
    });

    // Title.
    cairo_pattern_t* gold = cairo_pattern_create_linear(0, 28, 0, 72);
    addStop(gold, 0, 0xFFF3B0);
    addStop(gold, 0.5, 0xF2C14E);
    addStop(gold, 1, 0xB8741A);
    drawText(
        cr, "欢乐棋牌", 250, 52, 40, true, [&] { cairo_set_source(cr, gold); }, 5, 0x3A1A05);
    cairo_pattern_destroy(gold);
    drawText(cr, "GAME  HALL", 250, 88, 12, true, [&] { setColour(cr, 0xF6E7B8, 0.9); });

    // Dark band behind the status line and the bar.
    cairo_pattern_t* band = cairo_pattern_create_linear(0, bandTop, 0, lightTop);
    addStop(band, 0, 0x4A1A12);
    addStop(band, 1, 0x260B07);
    // The band also covers the bottom of the felt, which ends at the same bandTop.
    cairo_rectangle(cr, 0, bandTop, w, lightTop - bandTop);
    cairo_set_source(cr, band);
    cairo_fill(cr);
    cairo_pattern_destroy(band);
    setColour(cr, 0xD9A441);
    // A 2 px gold line along the band's top edge and a 1 px darker line in its last row (239).
    cairo_rectangle(cr, 0, bandTop, w, 2);
    cairo_fill(cr);
    setColour(cr, 0x8C5A1E);
    cairo_rectangle(cr, 0, lightTop - 1, w, 1);
    cairo_fill(cr);

    // Light band behind the tip.
    cairo_pattern_t* light = cairo_pattern_create_linear(0, lightTop, 0, h);
    addStop(light, 0, 0xFBF1DC);
    addStop(light, 1, 0xEFDDB8);
    cairo_rectangle(cr, 0, lightTop, w, h - lightTop);
    cairo_set_source(cr, light);
    cairo_fill(cr);
    cairo_pattern_destroy(light);

    // A thin gold frame around the window.
    cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
    setColour(cr, 0xC9962E);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);

    cairo_destroy(cr);
    return surface;
}

// The caller must destroy *cr. A new image surface starts cleared to zero, so everything not drawn
// stays fully transparent.
cairo_surface_t* argbSurface(int w, int h, cairo_t** cr) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    *cr = cairo_create(surface);
    return surface;
}

// 294 x 22: a dark rounded trough; the fill lies in it at (8, 7).
cairo_surface_t* trough() {
    cairo_t* cr;
    cairo_surface_t* surface = argbSurface(294, 22, &cr);
    roundedRect(cr, 0.5, 0.5, 293, 21, 10.5);
    cairo_pattern_t* body = cairo_pattern_create_linear(0, 0, 0, 22);
    addStop(body, 0, 0x0B0403, 0.95);
    addStop(body, 1, 0x2A120C, 0.95);
    cairo_set_source(cr, body);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(body);
    setColour(cr, 0xB07A2A, 0.9);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // The groove the fill runs in.
    roundedRect(cr, 7, 6, 282, 10, 5);
    setColour(cr, 0x000000, 0.8);
    cairo_fill(cr);
    cairo_destroy(cr);
    return surface;
}

// 280 x 8: bright green, lighter at the top.
cairo_surface_t* fill() {
    cairo_t* cr;
    cairo_surface_t* surface = argbSurface(280, 8, &cr);
    roundedRect(cr, 0, 0, 280, 8, 4);
    cairo_pattern_t* green = cairo_pattern_create_linear(0, 0, 0, 8);
    addStop(green, 0, 0xB6FF7A);
    addStop(green, 0.45, 0x4CE04C);
    addStop(green, 1, 0x12A12E);
    cairo_set_source(cr, green);
    cairo_fill(cr);
    cairo_pattern_destroy(green);
    cairo_destroy(cr);
    return surface;
}

// 156 x 32: three 52 x 32 frames of a die rolling along the end of the bar.
cairo_surface_t* marker() {
    cairo_t* cr;
    cairo_surface_t* surface = argbSurface(156, 32, &cr);
    // Frames show faces 1, 2 and 3. The pip table is indexed by face value, with row 0 unused, and
    // its offsets are in steps of 4.6 px from the die's centre.
    const int faces[3] = {1, 2, 3};
    const double pips[4][6][2] = {
        {},
        {{0, 0}},
        {{-1, -1}, {1, 1}},
        {{-1, -1}, {0, 0}, {1, 1}},
    };
    for (int frame = 0; frame < 3; ++frame) {
        cairo_save(cr);
        cairo_rectangle(cr, frame * 52, 0, 52, 32);
        // The clip keeps each frame's shadow and speed lines inside its own 52 px cell; the
        // restore at the end of the loop undoes the clip and the transform.
        cairo_clip(cr);
        // The middle frame sits 2 px higher, a small bounce.
        const double cx = frame * 52 + 26, cy = 13 + (frame == 1 ? -2 : 0);
        // Speed lines behind the die.
        for (int i = 0; i < 3; ++i) {
            // Three lines at cy - 5, cy and cy + 5, ending 14 px left of the die's centre; they
            // are stroked before the translate and rotate, so they stay level.
            cairo_move_to(cr, cx - 24 + i * 2, cy - 5 + i * 5);
            cairo_line_to(cr, cx - 14, cy - 5 + i * 5);
        }
        setColour(cr, 0xFFFFFF, 0.55);
        cairo_set_line_width(cr, 1.5);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_stroke(cr);
        cairo_translate(cr, cx, cy);
        // Each frame turns the die a further 30 degrees: 0, 30 and 60 degrees.
        cairo_rotate(cr, frame * PI / 6);
        roundedRect(cr, -9 + 1.5, -9 + 2, 18, 18, 4);
        setColour(cr, 0x000000, 0.4);
        cairo_fill(cr);
        roundedRect(cr, -9, -9, 18, 18, 4);
        cairo_pattern_t* face = cairo_pattern_create_linear(-9, -9, 9, 9);
        addStop(face, 0, 0xFFFFFF);
        addStop(face, 1, 0xE2DCCB);
        cairo_set_source(cr, face);
        cairo_fill_preserve(cr);
        cairo_pattern_destroy(face);
        setColour(cr, 0x5A4A2A);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        for (int p = 0; p < faces[frame]; ++p) {
            cairo_arc(cr, pips[faces[frame]][p][0] * 4.6, pips[faces[frame]][p][1] * 4.6,
                      faces[frame] == 1 ? 3 : 2.1, 0, 2 * PI);
            setColour(cr, faces[frame] == 1 ? 0xC8102E : 0x1A1A1A);
            cairo_fill(cr);
        }
        cairo_restore(cr);
    }
    cairo_destroy(cr);
    return surface;
}

// 54 x 8: a yellow glint, soft at both ends.
cairo_surface_t* glint() {
    cairo_t* cr;
    cairo_surface_t* surface = argbSurface(54, 8, &cr);
    // The ends of the gradient are fully transparent, so the glint fades out on both sides.
    cairo_pattern_t* yellow = cairo_pattern_create_linear(0, 0, 54, 0);
    addStop(yellow, 0, 0xFFE95A, 0);
    addStop(yellow, 0.35, 0xFFE95A, 0.9);
    addStop(yellow, 0.65, 0xFFF6A8, 0.95);
    addStop(yellow, 1, 0xFFE95A, 0);
    roundedRect(cr, 0, 0, 54, 8, 4);
    cairo_set_source(cr, yellow);
    cairo_fill(cr);
    cairo_pattern_destroy(yellow);
    cairo_destroy(cr);
    return surface;
}

// 17 x 17: a white cross with a dark rim, readable on the felt.
cairo_surface_t* closeButton() {
    cairo_t* cr;
    cairo_surface_t* surface = argbSurface(17, 17, &cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 4, 4);
    cairo_line_to(cr, 13, 13);
    cairo_move_to(cr, 13, 4);
    cairo_line_to(cr, 4, 13);
    // The same cross is stroked twice: 4 px dark, then 2.2 px white on top, leaving a dark rim of
    // (4 - 2.2) / 2 = 0.9 px on each side.
    setColour(cr, 0x000000, 0.45);
    cairo_set_line_width(cr, 4);
    cairo_stroke_preserve(cr);
    setColour(cr, 0xFFFFFF);
    cairo_set_line_width(cr, 2.2);
    cairo_stroke(cr);
    cairo_destroy(cr);
    return surface;
}

// The application icon: a card with a red heart on green felt.
cairo_surface_t* icon(int size) {
    cairo_t* cr;
    cairo_surface_t* surface = argbSurface(size, size, &cr);
    // The artwork is laid out on a 32-unit grid and scaled to the requested size: at 16 px every
    // coordinate and line width is halved.
    cairo_scale(cr, size / 32.0, size / 32.0);
    roundedRect(cr, 0.5, 0.5, 31, 31, 6);
    cairo_pattern_t* felt = cairo_pattern_create_radial(14, 12, 2, 16, 16, 22);
    addStop(felt, 0, 0x2F9A5C);
    addStop(felt, 1, 0x0B4A26);
    cairo_set_source(cr, felt);
    cairo_fill(cr);
    cairo_pattern_destroy(felt);
    cairo_save(cr);
    cairo_translate(cr, 16, 16);
    cairo_rotate(cr, -0.15);
    roundedRect(cr, -9, -12, 18, 24, 3);
    setColour(cr, 0xFFFFFF);
    cairo_fill(cr);
    heart(cr, 0, 0.5, 14);
    setColour(cr, 0xC8102E);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_destroy(cr);
    return surface;
}

}  // namespace

int main(int argc, char** argv) {
    // Files are written under this folder joined with "/".
    const std::string folder = argc > 1 ? argv[1] : ".";
    // The results are combined with &= so one failed file does not stop the others; the exit
    // status is 1 if any failed.
    bool ok = true;
    ok &= save(background(), folder, "background.png");
    ok &= save(trough(), folder, "trough.png");
    ok &= save(fill(), folder, "fill.png");
    ok &= save(marker(), folder, "marker.png");
    ok &= save(glint(), folder, "glint.png");
    ok &= save(closeButton(), folder, "close.png");
    ok &= save(icon(32), folder, "icon_large.png");
    ok &= save(icon(16), folder, "icon_small.png");
    return ok ? 0 : 1;
}

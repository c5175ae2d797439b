// Kit programs that draw through the RSX, run in the emulator: the picture on
// the screen is compared with one computed here from the scene alone. Without
// a render surface the RSX draws into the emulated picture, which the debugger
// window shows at a quarter of its size; the screenshot and the reference stay
// beside the run as PPM files.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>
#include <windows.h>
#include "test_util.h"

namespace {

enum {
    VIDEO_WIDTH = 1920,   // resolution 1
    VIDEO_HEIGHT = 1080,
    PICTURE_LEFT = 450,   // where the debugger window shows the picture
    PICTURE_TOP = 420,
    PICTURE_WIDTH = VIDEO_WIDTH / 4 - 1,
    PICTURE_HEIGHT = VIDEO_HEIGHT / 4 - 1,
    RUN_X = 110,          // the debugger's Run button
    RUN_Y = 412,
    COLOUR_TOLERANCE = 1,
};

const unsigned BACKGROUND = 0x204060;

struct Colour
{
    double r, g, b;   // 0 to 1
};

// A triangle in clip space (y up) with a colour per corner; triangles of one
// shape share an id, so that the seam between them is no edge.
struct Triangle
{
    int shape;
    double x[3], y[3];
    Colour c[3];
};

struct Sample
{
    int shape;   // -1: background
    unsigned rgb;
};

std::vector<Triangle> g_scene;

void add_triangle(int shape, const double (&xy)[3][2], Colour c0, Colour c1, Colour c2)
{
    Triangle t = {shape, {xy[0][0], xy[1][0], xy[2][0]}, {xy[0][1], xy[1][1], xy[2][1]}, {c0, c1, c2}};
    g_scene.push_back(t);
}

// A quad from x0 to x1 and y0 to y1 in one colour.
void add_quad(int shape, double x0, double y0, double x1, double y1, Colour c)
{
    add_triangle(shape, {{x0, y0}, {x1, y0}, {x1, y1}}, c, c, c);
    add_triangle(shape, {{x0, y0}, {x1, y1}, {x0, y1}}, c, c, c);
}

// The scene of guest/tests/gcm_draw.c, from its description.
void build_scene()
{
    g_scene.clear();
    const Colour red = {1, 0, 0}, green = {0, 1, 0}, blue = {0, 0, 1};
    add_quad(0, -0.9, -0.9, -0.5, -0.1, {1, 0, 1});
    add_triangle(1, {{-0.9, 0.1}, {-0.1, 0.1}, {-0.5, 0.9}}, red, green, blue);
    add_quad(2, 0.1, 0.1, 0.4, 0.9, {1, 1, 0});
    add_quad(3, 0.6, 0.1, 0.9, 0.9, {0, 1, 1});
    // The loop adds offsets init to limit - 1 to the triangle; the colour is
    // the vertex constant times the fragment program's constant.
    const double offsets[4][2] = {{0.05, 0}, {0.1, 0.1}, {0.2, 0.05}, {0.1, 0.3}};
    struct Draw { int init, limit; Colour vertex, fragment; } draws[] = {
        {0, 1, {1, 0.5, 0}, {1, 1, 1}},
        {1, 4, {0.25, 0.5, 1}, {1, 1, 0.5}},
    };
    int shape = 4;
    for (const Draw& d : draws) {
        double dx = 0, dy = 0;
        for (int j = d.init; j < d.limit; j++) {
            dx += offsets[j][0];
            dy += offsets[j][1];
        }
        Colour c = {d.vertex.r * d.fragment.r, d.vertex.g * d.fragment.g, d.vertex.b * d.fragment.b};
        add_triangle(shape++, {{0.1 + dx, -0.9 + dy}, {0.3 + dx, -0.9 + dy}, {0.2 + dx, -0.7 + dy}}, c, c, c);
    }
}

unsigned channel(double v)
{
    return (unsigned)std::lround(std::min(1.0, std::max(0.0, v)) * 255);
}

// What the scene shows at a point of clip space: the last triangle drawn there.
Sample scene_at(double x, double y)
{
    Sample s = {-1, BACKGROUND};
    for (const Triangle& t : g_scene) {
        double d = (t.y[1] - t.y[2]) * (t.x[0] - t.x[2]) + (t.x[2] - t.x[1]) * (t.y[0] - t.y[2]);
        double l0 = ((t.y[1] - t.y[2]) * (x - t.x[2]) + (t.x[2] - t.x[1]) * (y - t.y[2])) / d;
        double l1 = ((t.y[2] - t.y[0]) * (x - t.x[2]) + (t.x[0] - t.x[2]) * (y - t.y[2])) / d;
        double l2 = 1 - l0 - l1;
        if (l0 < 0 || l1 < 0 || l2 < 0)
            continue;
        double r = l0 * t.c[0].r + l1 * t.c[1].r + l2 * t.c[2].r;
        double g = l0 * t.c[0].g + l1 * t.c[1].g + l2 * t.c[2].g;
        double b = l0 * t.c[0].b + l1 * t.c[1].b + l2 * t.c[2].b;
        s = {t.shape, channel(r) << 16 | channel(g) << 8 | channel(b)};
    }
    return s;
}

// The scene under pixel (i, j) of the quarter-size picture, in clip space.
Sample picture_at(double i, double j)
{
    double sx = (i + 0.5) * VIDEO_WIDTH / PICTURE_WIDTH, sy = (j + 0.5) * VIDEO_HEIGHT / PICTURE_HEIGHT;
    return scene_at(2 * sx / VIDEO_WIDTH - 1, 1 - 2 * sy / VIDEO_HEIGHT);
}

void write_ppm(const std::string& path, const std::vector<unsigned>& rgb, int width, int height)
{
    std::string data = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (unsigned p : rgb) {
        data += (char)(p >> 16 & 0xFF);
        data += (char)(p >> 8 & 0xFF);
        data += (char)(p & 0xFF);
    }
    test_write_file(path, data);
}

bool close_to(unsigned a, unsigned b)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs((int)(a >> shift & 0xFF) - (int)(b >> shift & 0xFF)) > COLOUR_TOLERANCE)
            return false;
    return true;
}

// The picture once its middle shows the clear colour: its one frame is shown.
std::vector<unsigned> picture_of(HWND window)
{
    const int width = PICTURE_LEFT + PICTURE_WIDTH;
    std::vector<unsigned> shot =
        test_screenshot(window, width, PICTURE_TOP + PICTURE_HEIGHT, [](const std::vector<unsigned>& pixels) {
            return close_to(pixels[(PICTURE_TOP + PICTURE_HEIGHT / 2) * width + PICTURE_LEFT + PICTURE_WIDTH / 2],
                            BACKGROUND);
        });
    std::vector<unsigned> picture;
    for (int j = 0; j < PICTURE_HEIGHT; j++)
        for (int i = 0; i < PICTURE_WIDTH; i++)
            picture.push_back(shot[(PICTURE_TOP + j) * width + PICTURE_LEFT + i] & 0xFFFFFF);
    return picture;
}

// Runs a kit program in the debugger window, presses Run and takes the picture
// once its one frame is shown: the clear colour in the middle says so.
std::vector<unsigned> run_for_picture(const std::string& elf, const std::string& dir)
{
    test_write_file(dir + "\\tessim.ini", "[tessim]\nfs_root = root\nelf = ..\\..\\guest\\" + elf +
                                            "\ndbg_mode = 1\nresolution = 1\n");
    std::vector<unsigned> picture;
    WindowedRun run;
    run.AtWindow = [&](HWND__* window) {
        PostMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(RUN_X, RUN_Y));
        PostMessageA(window, WM_LBUTTONUP, 0, MAKELPARAM(RUN_X, RUN_Y));
        picture = picture_of(window);
    };
    ProcessResult r = test_run_windowed("tessaly.exe", dir, run);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return picture;
}

// Compares the picture with the scene that at gives for each picture pixel,
// edges masked (a pixel counts only when the scene is the same shape one pixel
// around it); every shape from -1 (the background) to shapes - 1 must be large
// enough to be compared. Picture and reference stay in dir as PPM files.
void expect_picture(const std::vector<unsigned>& picture, Sample (*at)(double i, double j), int shapes,
                    const std::string& dir)
{
    ASSERT_EQ(picture.size(), (size_t)(PICTURE_WIDTH * PICTURE_HEIGHT));
    std::vector<unsigned> reference(picture.size());
    std::vector<int> compared(shapes + 1, 0);
    int wrong = 0;
    std::string first_wrong;
    for (int j = 0; j < PICTURE_HEIGHT; j++)
        for (int i = 0; i < PICTURE_WIDTH; i++) {
            Sample s = at(i, j);
            reference[j * PICTURE_WIDTH + i] = s.rgb;
            bool edge = false;
            for (int dj = -1; dj <= 1; dj++)
                for (int di = -1; di <= 1; di++)
                    edge |= at(i + di, j + dj).shape != s.shape;
            if (edge)
                continue;
            compared[s.shape + 1]++;
            unsigned got = picture[j * PICTURE_WIDTH + i];
            if (!close_to(got, s.rgb) && wrong++ == 0) {
                char text[96];
                snprintf(text, sizeof(text), "at (%d, %d): %06x, expected %06x", i, j, got, s.rgb);
                first_wrong = text;
            }
        }
    write_ppm(dir + "\\picture.ppm", picture, PICTURE_WIDTH, PICTURE_HEIGHT);
    write_ppm(dir + "\\reference.ppm", reference, PICTURE_WIDTH, PICTURE_HEIGHT);
    EXPECT_EQ(wrong, 0) << first_wrong << "; see " << dir;
    for (size_t shape = 0; shape < compared.size(); shape++)
        EXPECT_GT(compared[shape], 100) << "shape " << (int)shape - 1 << " is large enough to be compared";
}

}  // namespace

TEST(RsxPicture, TrianglesFromArraysIndicesInlineWordsAndALoopMatchTheirReference)
{
    build_scene();
    std::string dir = test_dir("gcm_draw_run");
    expect_picture(run_for_picture("gcm_draw.elf", dir), picture_at, 6, dir);
}

namespace {

// The scene of guest/tests/gcm_texture.c, from its description: which texel
// of the 2x2 texture a point of clip space shows (shape 4 * quad + texel), or
// which half of the rendered surface (shapes 8 and 9).
Sample texture_scene_at(double x, double y)
{
    static const unsigned before[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    static const unsigned after[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
    const double left[2] = {-0.9, 0.1};
    for (int q = 0; q < 2; q++) {
        if (x < left[q] || x >= left[q] + 0.8 || y < -0.8 || y >= 0.4)
            continue;
        int texel = (x >= left[q] + 0.4 ? 1 : 0) + (y < -0.2 ? 2 : 0);
        return {4 * q + texel, (q == 0 ? before : after)[texel]};
    }
    if (x >= -0.9 && x < 0.9 && y >= 0.5 && y < 0.9)
        return x < 0 ? Sample{8, 0x00FFFF} : Sample{9, 0xFF00FF};
    return {-1, BACKGROUND};
}

Sample texture_picture_at(double i, double j)
{
    double sx = (i + 0.5) * VIDEO_WIDTH / PICTURE_WIDTH, sy = (j + 0.5) * VIDEO_HEIGHT / PICTURE_HEIGHT;
    return texture_scene_at(2 * sx / VIDEO_WIDTH - 1, 1 - 2 * sy / VIDEO_HEIGHT);
}

}  // namespace

TEST(RsxPicture, AGuestStoreIntoATextureShowsInTheNextDrawAndARenderedSurfaceIsATexture)
{
    std::string dir = test_dir("gcm_texture_run");
    // Four texels of each quad, two halves of the rendered surface.
    expect_picture(run_for_picture("gcm_texture.elf", dir), texture_picture_at, 10, dir);
}

// Kit programs that flip a 320 x 180 display buffer until their window closes,
// run in a lite window of that size: the window shows the buffer pixel for
// pixel, so the picture is compared whole, but for the frame-rate meter's
// corner.
namespace {

enum { SHOWN_W = 320, SHOWN_H = 180, METER_W = 50, METER_H = 20 };

struct Shown
{
    std::vector<unsigned> picture;
    ProcessResult run;
};

// How many pixels of the picture differ from the reference by more than
// their tolerance in a channel; first names the first of them.
size_t shown_differences(const std::vector<unsigned>& picture, const std::vector<unsigned>& reference,
                         const std::vector<int>& tolerance, std::string* first)
{
    size_t wrong = 0;
    for (int y = 0; y < SHOWN_H; y++)
        for (int x = 0; x < SHOWN_W; x++) {
            unsigned p = picture[y * SHOWN_W + x] & 0xFFFFFF, q = reference[y * SHOWN_W + x] & 0xFFFFFF;
            bool close = true;
            for (int shift = 0; shift < 24; shift += 8)
                close &= std::abs((int)(p >> shift & 0xFF) - (int)(q >> shift & 0xFF)) <= tolerance[y * SHOWN_W + x];
            if ((x >= METER_W || y >= METER_H) && !close && wrong++ == 0) {
                char text[96];
                snprintf(text, sizeof(text), "at (%d, %d): %06x, expected %06x", x, y, p, q);
                *first = text;
            }
        }
    return wrong;
}

// Runs the program until its frames show the reference (or the wait ends)
// and takes the picture then; picture and reference stay in dir as PPM files.
Shown run_shown(const std::string& elf, const std::string& dir, const std::vector<unsigned>& reference,
                const std::vector<int>& tolerance)
{
    test_write_file(dir + "\\tessim.ini", "[tessim]\nfs_root = root\nelf = ..\\..\\guest\\" + elf +
                                            "\nprintf = 1\nwnd_width = 320\nwnd_height = 180\n");
    Shown s;
    WindowedRun run;
    run.AtWindow = [&](HWND__* window) {
        std::string first;
        s.picture = test_screenshot(window, SHOWN_W, SHOWN_H, [&](const std::vector<unsigned>& pixels) {
            return shown_differences(pixels, reference, tolerance, &first) == 0;
        });
    };
    s.run = test_run_windowed("tessaly.exe", dir, run);
    EXPECT_EQ(s.run.ExitCode, 0) << s.run.Output;
    EXPECT_EQ(s.run.Output.find("refused"), std::string::npos) << s.run.Output;
    if (s.picture.size() != (size_t)(SHOWN_W * SHOWN_H))
        s.picture.assign(SHOWN_W * SHOWN_H, 0);
    write_ppm(dir + "\\picture.ppm", s.picture, SHOWN_W, SHOWN_H);
    write_ppm(dir + "\\reference.ppm", reference, SHOWN_W, SHOWN_H);
    return s;
}

void expect_shown(const Shown& s, const std::vector<unsigned>& reference, const std::vector<int>& tolerance,
                  const std::string& dir)
{
    std::string first;
    size_t wrong = shown_differences(s.picture, reference, tolerance, &first);
    EXPECT_EQ(wrong, 0u) << wrong << " pixels differ, the first " << first << "; see " << dir;
}

template <class T> void fill(std::vector<T>* picture, int left, int top, int width, int height, T value)
{
    for (int y = top; y < top + height; y++)
        for (int x = left; x < left + width; x++)
            (*picture)[y * SHOWN_W + x] = value;
}

const std::vector<int> EXACT(SHOWN_W * SHOWN_H, 0);

}  // namespace

// Scaled transfers between guest memory and a shown surface: every channel
// of every texel stays in place, both ways (guest memory holds A, R, G, B).
TEST(RsxPicture, ScaledTransfersKeepEachChannelBetweenMemoryAndASurface)
{
    std::vector<unsigned> reference(SHOWN_W * SHOWN_H, BACKGROUND);
    const unsigned image[4] = {0x008000, 0xC08020, 0x102030, 0xF0A050};
    for (int texel = 0; texel < 4; texel++)
        fill(&reference, 32 + 16 * (texel % 2), 32 + 16 * (texel / 2), 16, 16, image[texel]);
    fill(&reference, 200, 40, 16, 16, 0xC08040u);

    std::string dir = test_dir("gcm_scale_order_run");
    Shown s = run_shown("gcm_scale_order.elf", dir, reference, EXACT);
    expect_shown(s, reference, EXACT, dir);
    EXPECT_NE(s.run.Output.find("surface to memory: 11c08040\n"), std::string::npos) << s.run.Output;
}

// Unscaled transfers into a shown display buffer (gcm_shown_2d.c): a linear
// copy from memory and one from the surface itself, an image transfer and
// inline images all show in the window.
TEST(RsxPicture, UnscaledTransfersIntoADisplayBufferShow)
{
    std::vector<unsigned> reference(SHOWN_W * SHOWN_H, BACKGROUND);
    fill(&reference, 20, 20, 16, 16, 0x00FF00u);
    fill(&reference, 20, 60, 16, 16, 0x00FF00u);
    for (unsigned y = 0; y < 10; y++)
        for (unsigned x = 0; x < 24; x++)
            reference[(30 + y) * SHOWN_W + 40 + x] = 10 * x << 16 | 20 * y << 8 | 0x80;
    for (unsigned y = 0; y < 12; y++)
        for (unsigned x = 0; x < 16; x++)
            reference[(30 + y) * SHOWN_W + 100 + x] = 0x400000 | 15 * x << 8 | 20 * y;
    for (unsigned r = 0; r < 10; r++)
        for (unsigned i = 0; i < 20; i++)
            reference[(100 + r) * SHOWN_W + 125 + i] = 12 * i << 16 | 0xC000 | 25 * r;
    std::string dir = test_dir("gcm_shown_2d_run");
    Shown s = run_shown("gcm_shown_2d.elf", dir, reference, EXACT);
    expect_shown(s, reference, EXACT, dir);
}

// Polygon offset over a 24-bit and a 16-bit depth buffer: a bias of 8 moves a
// quad past one 4 steps away, not past one 16 steps away (gcm_offset.c).
TEST(RsxPicture, PolygonOffsetMovesByStepsOfTheBoundDepthBuffer)
{
    struct Quad { int left, top, right, bottom; unsigned rgb; bool over_red; } quads[] = {
        {20, 20, 100, 160, 0xFF0000, true},
        {60, 30, 140, 50, 0x00FF00, true},
        {60, 60, 140, 80, 0x0000FF, false},
        {60, 90, 140, 110, 0xFFFF00, false},
        {60, 120, 140, 140, 0x00FFFF, true},
    };
    std::vector<unsigned> reference(SHOWN_W * SHOWN_H, BACKGROUND);
    for (int x0 : {0, SHOWN_W / 2})
        for (const Quad& q : quads) {
            // Behind red, a band shows right of it only.
            int left = q.over_red ? q.left : std::max(q.left, quads[0].right);
            fill(&reference, x0 + left, q.top, q.right - left, q.bottom - q.top, q.rgb);
        }
    std::string dir = test_dir("gcm_offset_run");
    Shown s = run_shown("gcm_offset.elf", dir, reference, EXACT);
    expect_shown(s, reference, EXACT, dir);
}

namespace {

// Whether a triangle with corners at twice the pixel coordinates (integers,
// y down) covers the pixel whose centre is (cx, cy), also doubled: inside
// every edge, or on an edge that is a left edge or a top edge.
bool covers(const int (&corner)[3][2], int cx, int cy)
{
    long area = (long)(corner[1][0] - corner[0][0]) * (corner[2][1] - corner[0][1]) -
                (long)(corner[1][1] - corner[0][1]) * (corner[2][0] - corner[0][0]);
    int sign = area > 0 ? 1 : -1;
    for (int k = 0; k < 3; k++) {
        const int* a = corner[k];
        const int* b = corner[(k + 1) % 3];
        // Positive inside; its gradient points inwards.
        long e = sign * ((long)(b[0] - a[0]) * (cy - a[1]) - (long)(b[1] - a[1]) * (cx - a[0]));
        long gx = -sign * (long)(b[1] - a[1]), gy = sign * (long)(b[0] - a[0]);
        bool left_or_top = gx > 0 || (gx == 0 && gy > 0);
        if (e < 0 || (e == 0 && !left_or_top))
            return false;
    }
    return true;
}

}  // namespace

// Pixel centres at +0.5 (gcm_pixels.c): a bilinear texture drawn 1:1 shows
// each texel exactly, triangles through pixel centres follow the top-left
// rule, a magnified texture changes texel where the centres cross a border,
// and colours are interpolated at the centres (to within a step).
TEST(RsxPicture, PixelsAreSampledAtTheirCentres)
{
    std::vector<unsigned> reference(SHOWN_W * SHOWN_H, BACKGROUND);
    std::vector<int> tolerance = EXACT;
    for (int v = 0; v < 16; v++)
        for (int u = 0; u < 16; u++)
            reference[(40 + v) * SHOWN_W + 40 + u] = (16 * u + 8) << 16 | (16 * v + 8) << 8 | ((u + v) % 2 ? 255 : 0);

    const int red[3][2] = {{201, 41}, {281, 41}, {201, 121}}, green[3][2] = {{281, 41}, {281, 121}, {201, 121}};
    int ties = 0;
    for (int y = 10; y < 70; y++)
        for (int x = 90; x < 150; x++) {
            bool in_red = covers(red, 2 * x + 1, 2 * y + 1), in_green = covers(green, 2 * x + 1, 2 * y + 1);
            EXPECT_FALSE(in_red && in_green) << "the shared edge belongs to one triangle: " << x << "," << y;
            if (in_red || in_green)
                reference[y * SHOWN_W + x] = in_green ? 0x00FF00 : 0xFF0000;
            ties += x == 100 || x == 140 || y == 20 || y == 60 || x + y == 160;
        }
    EXPECT_GT(ties, 100) << "many pixel centres lie on the edges";

    for (int j = 0; j < 44; j++)
        for (int i = 0; i < 44; i++) {
            int u = (2 * i + 1) * 4 / 88, v = (2 * j + 1) * 4 / 88;
            reference[(40 + j) * SHOWN_W + 180 + i] = (60 * u + 40) << 16 | (60 * v + 40) << 8 | 128;
        }

    for (int j = 0; j < 64; j++)
        for (int i = 0; i < 64; i++) {
            reference[(100 + j) * SHOWN_W + 240 + i] = channel((i + 0.5) / 64) << 16 | channel((j + 0.5) / 64) << 8;
            tolerance[(100 + j) * SHOWN_W + 240 + i] = 1;
        }

    std::string dir = test_dir("gcm_pixels_run");
    Shown s = run_shown("gcm_pixels.elf", dir, reference, tolerance);
    expect_shown(s, reference, tolerance, dir);
}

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
    PICTURE_WAIT_MS = 90000,
    COLOUR_TOLERANCE = 6,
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

std::vector<unsigned> picture_of(HWND window)
{
    std::vector<unsigned> shot = test_screenshot(window, PICTURE_LEFT + PICTURE_WIDTH, PICTURE_TOP + PICTURE_HEIGHT);
    std::vector<unsigned> picture;
    for (int j = 0; j < PICTURE_HEIGHT; j++)
        for (int i = 0; i < PICTURE_WIDTH; i++)
            picture.push_back(shot[(PICTURE_TOP + j) * (PICTURE_LEFT + PICTURE_WIDTH) + PICTURE_LEFT + i] & 0xFFFFFF);
    return picture;
}

bool close_to(unsigned a, unsigned b)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs((int)(a >> shift & 0xFF) - (int)(b >> shift & 0xFF)) > COLOUR_TOLERANCE)
            return false;
    return true;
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
        for (DWORD start = GetTickCount(); GetTickCount() - start < PICTURE_WAIT_MS && IsWindow(window);) {
            picture = picture_of(window);
            if (close_to(picture[PICTURE_HEIGHT / 2 * PICTURE_WIDTH + PICTURE_WIDTH / 2], BACKGROUND))
                break;
        }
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

#include "offline/bench.h"

#include "offline/capture.h"
#include "offline/floor.h"
#include "base/options.h"
#include "base/settings.h"
#include "base/util.h"
#include "gpu/gpu.h"
#include "gpu/timing.h"
#include "interface/decorations.h"
#include "scene/particle_system.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr OptionRule BENCH_OPTIONS[] = {
    {.name = "t",
     .kind = OptionKind::times,
     .value = "T",
     .fallback = "35",
     .help = "seconds into the track (default 35)",
     .maximum = 86400},
    {.name = "frames",
     .kind = OptionKind::whole,
     .value = "N",
     .fallback = "60",
     .help = "frames per timed batch (default 60)",
     .minimum = 1,
     .maximum = 100000},
    {.name = "runs",
     .kind = OptionKind::whole,
     .value = "N",
     .fallback = "25",
     .help = "batches per measurement, the best counts (default 25)",
     .minimum = 1,
     .maximum = 100000},
    ORL_SIZE_OPTIONS("1512", "945", "2"),
    {.name = "track",
     .kind = OptionKind::path,
     .value = "NAME",
     .fallback = "driftline",
     .help = "a track in tracks/ (default driftline)"},
    {.name = "csv", .kind = OptionKind::path, .value = "FILE", .help = "also write the rows as comma-separated values"},
    ORL_LOOK_OPTIONS,
    {.name = "sprites",
     .kind = OptionKind::choice,
     .value = "PATH",
     .fallback = "auto",
     .help =
         "quads, splat or auto, as for render; both: each scene\nwith quads, then splatted (rows KEY/quads, KEY/splat)",
     .choices = "quads|splat|auto|both"},
    {.name = "scale", .kind = OptionKind::number, .value = "S", .fallback = "1", .minimum = 0.1, .maximum = 1},
    {.name = "budget",
     .kind = OptionKind::number,
     .value = "B",
     .fallback = "1",
     .help = "as for render",
     .minimum = 0.05,
     .maximum = 1},
};

const CommandRules BENCH_COMMAND = {
    .name = "bench",
    .head =
        "Usage: orrelin bench [OPTIONS]\n"
        "\n"
        "Times the scenes headless at a fixed point of a track: batches of frames with\n"
        "and without the post-processing chain, the best batch of several. Prints one\n"
        "row per scene, in milliseconds per frame:\n"
        "  total  a full frame: simulate, draw, post-process, composite\n"
        "  scene  the scene alone, drawn into its target\n"
        "  post   total - scene, the post-processing chain (may be slightly negative)\n"
        "  cpu    the main thread's recording and submitting of a full frame\n"
        "Then the floor: for each scene's particle count, at the scene target size,\n"
        "one trivial compute pass and flat instanced quads, timed the same way, and\n"
        "the scene's total as a ratio to it. Last the window's fixed costs, whatever\n"
        "the scene, from the scale asked for (or the lowest a CPU device's window\n"
        "draws at), each in milliseconds a frame:\n"
        "  upscale    the reduced frame brought up to the canvas, in a pass of its own\n"
        "  interface  the boxes' frames and the interface, in a pass of their own\n"
        "  window     the two in one pass, as a CPU device's window draws them\n"
        "  readback   the frame copied out to memory, as a CPU device's present does\n",
    .options = BENCH_OPTIONS,
    .modes = nullptr,
    .words = 0,
    .tail = nullptr,
    .key = canvas_scene_key,
    .key_count = SCENE_COUNT,
};

// Particles a scene simulates and draws each frame.
int scene_particles(const Scene* scene) {
    int count = scene->beat_system ? scene->beat_system->count : 0;
    for (int i = 0; i < scene->system_count; i++) count += scene->systems[i]->count;
    return count;
}

// Best time per batch of the floor for a particle count at a size, in seconds.
double floor_best(int count, int width, int height, int frames, int runs) {
    Floor floor;
    floor_init(&floor, count, width, height);
    floor_frame(&floor);  // compiles the pipelines outside the timing
    gpu_wait();
    double best = INFINITY;
    for (int r = 0; r < runs && !interrupt_signal(); r++) {
        double t0 = now();
        for (int f = 0; f < frames; f++) floor_frame(&floor);
        gpu_wait();
        best = std::min(best, now() - t0);
    }
    floor_destroy(&floor);
    return best;
}

// The window's costs that do not grow with the picture, each drawn `frames`
// times in a batch as the window draws it on a CPU device, the best of
// `runs` batches, in seconds a frame.
struct FixedCosts {
    double upscale;    // the reduced frame brought up to the output, in a pass of its own
    double interface;  // the boxes' frames and the interface, in a pass of its own
    double window;     // the two in one pass, as the window draws them
    double readback;   // the frame copied out to memory, as a CPU device's present does
};

void fixed_upscale(CaptureRun* run) {
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
    WGPURenderPassEncoder pass = pass_begin(encoder, run->view, false);
    canvas_upscale(run->canvas, pass);
    wgpuRenderPassEncoderEnd(pass);
    wgpuRenderPassEncoderRelease(pass);
    gpu_submit(encoder);
}

void fixed_overlay(CaptureRun* run, bool under) {
    double width = run->width / run->ratio, height = run->height / run->ratio;
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
    interface_update(run->interface, 1.0 / 60, &run->playing);
    overlay_begin(&run->overlay, width, height, run->ratio);
    decorations_draw_boxes(canvas_boxes(run->canvas), &run->overlay, width, height, run->ratio);
    interface_draw(run->interface, &run->overlay);
    if (under)
        overlay_end_over(&run->overlay, encoder, run->view, canvas_upscale, run->canvas);
    else
        overlay_end(&run->overlay, encoder, run->view);
    gpu_submit(encoder);
}

void fixed_interface(CaptureRun* run) { fixed_overlay(run, false); }
void fixed_window(CaptureRun* run) { fixed_overlay(run, true); }
void fixed_readback(CaptureRun* run) { free(gpu_read_texture(run->texture, run->width, run->height)); }

double fixed_best(CaptureRun* run, void (*draw)(CaptureRun*), int frames, int runs) {
    double best = INFINITY;
    for (int r = 0; r < runs && !interrupt_signal(); r++) {
        double t0 = now();
        for (int f = 0; f < frames; f++) draw(run);
        gpu_wait();
        best = std::min(best, (now() - t0) / frames);
    }
    return best;
}

// At the scale asked for, or the lowest a CPU device's window draws at, over
// the frame the last scene left with its boxes and the interface shown.
FixedCosts fixed_costs(CaptureRun* run, const CaptureQuality& quality, int frames, int runs) {
    double scale = quality.scale < 1 ? quality.scale : settings.measured_minimum_scale;
    canvas_set_quality(run->canvas, scale, quality.budget);
    canvas_defer_upscale(run->canvas, true);
    canvas_advance(run->canvas, 1.0 / 60, run->view);
    if (!run->show_interface) capture_interface_start(run, "Bench", false, false);
    FixedCosts costs = {};
    costs.upscale = fixed_best(run, fixed_upscale, frames, runs);
    costs.interface = fixed_best(run, fixed_interface, frames, runs);
    costs.window = fixed_best(run, fixed_window, frames, runs);
    costs.readback = fixed_best(run, fixed_readback, frames, runs);
    return costs;
}

}  // namespace

void bench_first_line(char* buffer, size_t size, int width, int height, const int32_t scene_size[2], int frames,
                      int runs) {
    snprintf(buffer, size, "%d×%d canvas, scene targets %d×%d, %d frames, best of %d\n", width, height, scene_size[0],
             scene_size[1], frames, runs);
}

int bench_main(int argc, char** argv) {
    Options options;
    if (int status = options_read(&BENCH_COMMAND, argc, argv, 1, &options); status >= 0) return status;
    double time = options_value(&options, "t");
    int frames = (int)options_value(&options, "frames");
    int runs = (int)options_value(&options, "runs");
    CaptureQuality quality = {options_value(&options, "scale"), options_value(&options, "budget")};
    int width = 0, height = 0;
    double ratio = 2;
    capture_pixel_size(&options, &width, &height, &ratio);
    int scenes[32];
    int scene_count = options_scenes(&options, "scenes", scenes, 32);
    // "both" builds the splat and times each scene with either path in turn.
    bool both = strcmp(options_text(&options, "sprites"), "both") == 0;

    // The table file is opened before the long run so a bad path fails at once.
    FILE* csv = nullptr;
    const char* csv_path = options_text(&options, "csv");
    if (csv_path) {
        csv = open_file(csv_path, "w");
        if (!csv) fatal("Couldn't write '%s': %s", csv_path, strerror(errno));
        fputs("scene,total_ms,scene_ms,post_ms,cpu_ms,particles,floor_ms,ratio,thread_cpu_ms\n", csv);
    }
    interrupt_install();

    CaptureRun* run = new CaptureRun{};
    capture_session_start(run, &options, width, height, ratio);
    capture_apply_quality(quality, run->canvas);
    char line[256];
    int32_t targets[2];
    canvas_target_size(run->canvas, targets);
    bench_first_line(line, sizeof line, width, height, targets, frames, runs);
    printf("%s", line);
    printf("sprites: %s", both ? "both" : canvas_splat(run->canvas) ? "splat" : "quads");
    if (quality.scale < 1 || quality.budget < 1)
        printf(", scale %.2f, particle budget %.2f", quality.scale, quality.budget);
    printf("\n\n");
    printf("%-8s %8s %8s %8s %8s\n", "scene", "total", "scene", "post", "cpu");
    fflush(stdout);

    struct FloorRow {
        char key[24];
        int particles;
        double total, floor;
    } floors[64];
    int floor_count = 0;

    // Each batch continues the music and the simulation where the last one
    // stopped; the best batch filters out the rest of the machine.
    // With both paths, every run times a batch of each in turn, so a change
    // in the load on the machine falls on both alike.
    int paths = both ? 2 : 1;
    for (int s = 0; s < scene_count && !interrupt_signal(); s++) {
        int index = scenes[s];
        canvas_capture(run->canvas, index, time, 2, &CAPTURE_DRIVE, run->view);
        struct Best {
            double total = INFINITY, scene = INFINITY, cpu = INFINITY, thread = INFINITY;
            TimingTable phases{};  // the best batch's, with ORL_PHASES
        } best[2];
        for (int r = 0; r < runs && !interrupt_signal(); r++) {
            for (int p = 0; p < paths; p++) {
                if (both) canvas_set_splat(run->canvas, p == 1);
                timing_take();
                double t0 = now(), thread0 = thread_cpu_seconds();
                for (int f = 0; f < frames; f++) {
                    capture_source_update(&run->source, 1.0 / 60);
                    canvas_advance(run->canvas, 1.0 / 60, run->view);
                    timing_frame_end();
                }
                double submitted = now();
                // The main thread's own processor time: on a CPU device the
                // submission waits for the driver, so the cpu column is mostly
                // waiting there.
                best[p].thread = std::min(best[p].thread, thread_cpu_seconds() - thread0);
                gpu_wait();
                if (now() - t0 < best[p].total) best[p].phases = timing_take();
                best[p].total = std::min(best[p].total, now() - t0);
                best[p].cpu = std::min(best[p].cpu, submitted - t0);

                t0 = now();
                timing_pause(true);
                for (int f = 0; f < frames; f++) {
                    capture_source_update(&run->source, 1.0 / 60);
                    canvas_advance(run->canvas, 1.0 / 60, nullptr);
                }
                timing_pause(false);
                gpu_wait();
                best[p].scene = std::min(best[p].scene, now() - t0);
            }
        }
        if (interrupt_signal()) break;
        double k = 1000.0 / frames;
        // Scenes with the same particle count share one floor measurement.
        int particles = scene_particles(canvas_scene(run->canvas, index));
        double best_floor = -1;
        for (int p = 0; p < paths; p++) {
            char key[24];
            snprintf(key, sizeof key, "%s%s", canvas_scene_key(index), !both ? "" : p ? "/splat" : "/quads");
            const Best& b = best[p];
            printf("%-8s %8.2f %8.2f %8.2f %8.2f\n", key, b.total * k, b.scene * k, (b.total - b.scene) * k, b.cpu * k);
            // With ORL_PHASES: the best batch's GPU time by phase. Each
            // frame is waited for, so the phases add up to more than the
            // pipelined total.
            timing_print(stdout, "    ", b.phases);
            fflush(stdout);

            for (int i = 0; i < floor_count; i++)
                if (floors[i].particles == particles) best_floor = floors[i].floor;
            if (best_floor < 0) {
                canvas_target_size(run->canvas, targets);
                best_floor = floor_best(particles, targets[0], targets[1], frames, runs);
            }
            if (interrupt_signal()) {
                // The row printed above goes into the table too, without the
                // floor its interruption cut short.
                if (csv)
                    fprintf(csv, "%s,%.4f,%.4f,%.4f,%.4f,%d,,,%.4f\n", key, b.total * k, b.scene * k,
                            (b.total - b.scene) * k, b.cpu * k, particles, b.thread * k);
                break;
            }
            FloorRow& entry = floors[floor_count++];
            snprintf(entry.key, sizeof entry.key, "%s", key);
            entry.particles = particles;
            entry.total = b.total;
            entry.floor = best_floor;
            if (csv)
                fprintf(csv, "%s,%.4f,%.4f,%.4f,%.4f,%d,%.4f,%.3f,%.4f\n", key, b.total * k, b.scene * k,
                        (b.total - b.scene) * k, b.cpu * k, particles, best_floor * k, b.total / best_floor,
                        b.thread * k);
        }
    }
    if (floor_count > 0) {
        printf("\n%-8s %9s %8s %8s\n", "scene", "particles", "floor", "ratio");
        for (int i = 0; i < floor_count; i++)
            printf("%-8s %9d %8.2f %8.2f\n", floors[i].key, floors[i].particles, floors[i].floor * 1000.0 / frames,
                   floors[i].total / floors[i].floor);
    }
    if (floor_count > 0 && !interrupt_signal()) {
        FixedCosts fixed = fixed_costs(run, quality, frames, runs);
        if (!interrupt_signal()) {
            printf("\n%-10s %8s   (%d×%d, from scale %.2f)\n", "fixed", "ms", width, height, canvas_scale(run->canvas));
            const struct {
                const char* name;
                double seconds;
            } rows[] = {{"upscale", fixed.upscale},
                        {"interface", fixed.interface},
                        {"window", fixed.window},
                        {"readback", fixed.readback}};
            for (const auto& row : rows) printf("%-10s %8.2f\n", row.name, row.seconds * 1000);
        }
    }

    capture_session_end(run);
    delete run;
    bool written = !csv || (fflush(csv) == 0 && !ferror(csv));
    if (csv && fclose(csv) != 0) written = false;
    if (!written) {
        fprintf(stderr, "Couldn't write '%s'.\n", csv_path);
        return 1;
    }
    if (int signal = interrupt_signal()) {
        fprintf(stderr, "Interrupted: the bench stopped early.\n");
        return 128 + signal;
    }
    return 0;
}

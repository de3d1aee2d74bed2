// Burst: a display of fireworks about a focal point. The particles form 32
// shells of 256 sparks, each spark drawn as a trail of 16 particles along
// its path. The first three shells are the great bloom: a sphere, a ring
// and a willow opening together at the focal point, wide and bright, when
// the scene calls for it on the loudest onsets. The others are smaller: a
// burnt-out one waits until an onset picks it (the louder the music, the
// more shells an onset picks), then bursts somewhere around the focal
// point: a sphere, a ring, a drooping willow or a crackling chrysanthemum. Each shell
// listens to its own band of the spectrum: the band sets how wide it opens
// and makes its sparks flare while they burn. The bass brightens every
// spark; the treble quickens the crackle. Through long silences a shell now
// and then bursts on its own, small and dim.
//
// Paths are worked out from the burst, not stepped: a.w holds the scene
// time of the shell's burst, the same in all its particles, and from it
// every particle finds the burst's place, its spark's direction and where
// along the path its trail has got to. So a shell bursts as one without its
// particles ever reading each other.
#include "particle.wgsl"

struct Uniforms {
    uFocus: vec4f,  // xyz the focal point; w 1 on the frame the great bloom opens
    uBass: f32,
    uCentroid: f32,
    uDelta: f32,
    uEnvelope: f32,
    uLevel: f32,
    uMid: f32,
    uOnset: f32,
    uTime: f32,
    uTreble: f32,
    uFrame: f32,
    uImpulse: f32,
    uCalm: f32,     // 1 in the track's quietest passages, 0 in its loudest
}

@group(0) @binding(0) var<storage, read_write> particles: array<Particle>;
@group(0) @binding(1) var tSpectrum: texture_2d<f32>;
@group(0) @binding(2) var<uniform> uniforms: Uniforms;

const PER_SHELL: u32 = 4096u;
const SHELLS: u32 = 32u;
const TRAIL: u32 = 16u;
// Shells 0, 1 and 2 (a sphere, a ring, a willow) make the great bloom.
const GREAT: u32 = 3u;

// The shell's own constants, fixed for the life of the scene.
fn shell_hash(shell: u32, stream: u32) -> f32 {
    return hash_f(shell * 7919u + stream * 104729u + 17u);
}

// Where a spark is `time` seconds after its burst, and how fast it goes:
// launched at `launch`, slowed by drag, pulled down by gravity.
struct Flight {
    position: vec3f,
    velocity: vec3f,
}

fn fly(start: vec3f, launch: vec3f, drag: f32, gravity: f32, time: f32) -> Flight {
    let t = max(time, 0.0);
    let terminal = vec3f(0.0, -gravity / drag, 0.0);
    let decay = exp(-drag * t);
    var f: Flight;
    f.position = start + (launch - terminal) * (1.0 - decay) / drag + terminal * t;
    f.velocity = (launch - terminal) * decay + terminal;
    return f;
}

@compute @workgroup_size(64)
fn simulate(@builtin(global_invocation_id) id: vec3u) {
    let i = id.x;
    if (i >= arrayLength(&particles)) {
        return;
    }
    let u = uniforms;
    var p = particles[i];
    let fresh = p.c.y == 0.0;
    let seed = p.b.w;
    let frame = u32(u.uFrame);
    // The shells take turns along the buffer, a whole trail at a time, so
    // the buffer's first part (a slow device's particle budget) holds every
    // shell with fewer sparks rather than fewer shells.
    let shell = (i / TRAIL) % SHELLS;
    let spark = (i / (TRAIL * SHELLS)) % (PER_SHELL / TRAIL);
    let k = f32(i % TRAIL);  // 0 the head, then back along the trail
    let kind = shell % 4u;   // 0 sphere, 1 ring, 2 willow, 3 chrysanthemum
    let great = shell < GREAT;

    var life = 1.5 + 0.7 * shell_hash(shell, 1u);
    var drag = 1.5;
    var gravity = 0.5;
    var lag = 0.022;  // seconds between the particles of a trail
    if (kind == 2u) {
        life += 1.2;
        drag = 1.1;
        gravity = 0.75;
        lag = 0.05;
    } else if (kind == 3u) {
        life -= 0.3;
        drag = 2.2;
        lag = 0.015;
    }
    // 0 in the track's quietest passages, 1 in its loudest: the great bloom
    // is the climax there, wider, brighter and longer, and burns down into
    // long trails.
    let loud = 1.0 - u.uCalm;
    if (great) {
        // The great bloom burns out before the scene can call it again.
        life = select(1.6, 1.9, kind == 2u) + 0.8 * loud;
        lag *= 1.0 + 0.8 * loud;
    }
    let span = life + lag * f32(TRAIL);  // until the trail's end burns out
    // A burnt-out shell bursts on its own after this long without an onset.
    // In a calm passage the sky is never empty for long.
    let idle = (7.0 + 12.0 * shell_hash(shell, 2u)) * (1.0 - 0.45 * u.uCalm);
    let band = spectrum_at(tSpectrum, 0.02 + 0.6 * (f32(shell) + 0.5) / f32(SHELLS));

    var burst_time = p.a.w;
    if (fresh) {
        // Burnt out, each shell at its own point of its wait.
        burst_time = u.uTime - span - idle * shell_hash(shell, 3u);
    }
    var age = u.uTime - burst_time;
    // The clock starts again after the warm-up: count a shell from then as
    // burnt out.
    age = select(age, span + 1e-3, age < 0.0);

    // Whether the shell bursts this frame. Plain arithmetic rather than a
    // chain of conditions: a branch on the shared values alone would make
    // Mesa's CPU driver compile a copy of the shader per draw.
    let ready = f32(age > span);
    let lottery = hash_f((shell * 2654435761u) ^ (frame * 2246822519u + 11u));
    // A calm passage answers its softer onsets too.
    let chance = (0.014 + 0.028 * u.uEnvelope + 0.02 * u.uCalm) * step(0.7 - 0.35 * u.uCalm, u.uOnset);
    let picked = ready * select(step(lottery, chance), step(0.5, u.uFocus.w), great);
    let timeout = f32(age > span + idle);
    // The size of a spark, larger at the head of its trail; c.y holds it
    // scaled by the loudness of its burst, which the path reads back.
    let base = (0.7 + 0.5 * fract(seed * 11.3)) * mix(1.2, 0.6, k / f32(TRAIL));
    var loudness = clamp((p.c.y / base - 0.6) / 0.8, 0.0, 1.0);
    var colour = p.c.x;
    if (fresh) {
        loudness = 0.0;
        colour = 0.5;
    }
    if (max(picked, timeout) > 0.5) {
        burst_time = u.uTime;
        age = 0.0;
        // A burst is as large as the music is loud when it opens (the lone
        // ones of a silence stay small) and takes its colour from the
        // spectrum's centroid.
        // A calm passage's shells open wide and slow, so a break is a few
        // large soft blooms rather than specks.
        loudness = clamp(0.15 + 0.9 * u.uEnvelope + 0.3 * band + 0.45 * u.uCalm, 0.0, 1.0) * mix(0.4 + 0.4 * u.uCalm, 1.0, picked);
        colour = 0.08 + 0.5 * hash_f(bitcast<u32>(burst_time) * 2654435761u + shell * 977u + 7u) + 0.4 * u.uCentroid;
    }
    // The burst's place and each spark's launch follow from the burst time.
    let g = bitcast<u32>(burst_time) * 2654435761u + shell * 977u;
    // The lesser shells open on a wide ellipse about the focal point, a
    // little behind it, so the great bloom stays in front of its retinue.
    let around = TAU * hash_f(g + 1u);
    let reach = 0.75 + 1.3 * hash_f(g + 2u);
    let offset = vec3f(cos(around) * reach * 1.3, sin(around) * reach * 0.6, -0.9 + 1.2 * hash_f(g + 3u));
    let center = u.uFocus.xyz + select(offset, vec3f(0.0), great);
    let r1 = hash_f(g * 31u + spark * 2u + 101u);
    let r2 = hash_f(g * 31u + spark * 2u + 102u);
    var direction = random_direction(r1, r2);
    var speed = 1.0 - 0.06 * hash_f(g + spark * 7u + 5u);
    if (kind == 1u) {
        // A ring: the directions of a tilted circle, a little thickened.
        let normal = random_direction(hash_f(g + 4u), hash_f(g + 5u));
        let flat = direction - normal * dot(direction, normal);
        direction = normalize(flat + normal * 0.05 * (r1 - 0.5) + vec3f(1e-5, 0.0, 0.0));
    } else if (kind == 3u) {
        // A chrysanthemum: filled, its sparks spread over every speed.
        speed = 0.35 + 0.65 * sqrt(hash_f(g + spark * 7u + 6u));
    }
    speed *= u.uImpulse * (0.16 + 0.3 * loudness) * (0.8 + 0.2 * hash_f(g + 8u)) * (0.8 + 0.4 * shell_hash(shell, 4u));
    // The great bloom opens far wider than the rest, its ring wider still.
    speed *= select(0.75, select(2.3, 2.7, kind == 1u) * (1.0 + 0.45 * loud), great);

    let back = age - k * lag;
    let flight = fly(center, direction * speed, drag, gravity, min(back, life));

    // Brightness: a white-hot flash, then a long burn that fades along the
    // trail and, for the chrysanthemum, crackles at the end.
    let x = clamp(back / life, 0.0, 1.0);
    let alive = f32(back >= 0.0) * f32(back <= life) * f32(!fresh);
    let tail = pow(1.0 - k / f32(TRAIL), 1.6);
    var brightness = alive * tail * (0.45 + 1.2 * exp(-back * 8.0)) * pow(1.0 - x, 2.2);
    brightness *= (0.45 + 0.9 * band + 0.4 * u.uBass + 0.35 * u.uCalm) * (0.6 + 0.7 * loudness) * select(0.8, 1.3 + 1.4 * loud, great);
    if (kind == 3u) {
        let slot = floor(u.uTime * (10.0 + 16.0 * u.uTreble) + seed * 17.0);
        let glitter = hash_f((i * 747796405u) ^ u32(slot));
        brightness *= mix(1.0, 0.1 + 2.6 * step(0.6, glitter), smoothstep(0.35, 0.7, x));
    }
    // Hot sparks burn in the accent colour, then cool to the burst's colour
    // on the ramp; willows burn pale at the top of the ramp.
    // The great bloom of a loud passage burns hot in more of its sparks.
    var accent = select(0.0, exp(-back * 1.2), seed < 0.35 + select(0.0, 0.4 * loud, great));
    if (kind == 2u) {
        colour = 0.95;
        accent *= 0.5;
    }
    let size = base * (0.6 + 0.8 * loudness) * select(1.0, 1.35, great);

    // Burnt-out sparks wait, still, at the burst's centre: the beat
    // particles thrown from them rise from the places where shells opened.
    let burning = back <= life;
    p.a = vec4f(select(center, flight.position, burning), burst_time);
    p.b = vec4f(select(vec3f(0.0), flight.velocity, burning), seed);
    p.c = vec4f(clamp(colour, 0.0, 1.0), size, brightness, accent);
    particles[i] = p;
}

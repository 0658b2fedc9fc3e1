'use strict';
// A recording walked by the format of talo/recording.h, apart from the
// library's reader: its header, and what a whole replay of it goes
// through (steps: every record but the end, which the replayed program
// reaches by itself; frames: the pictures among them).  A record cut short
// at the end of the file, as a recording taken while its program ran
// leaves it, ends the walk there, as it ends a replay.
//
//   walkRecording(bytes) -> { program, version, width, height, depth, steps, frames, ended }

function walkRecording(bytes) {
    let at = 0;
    const line = () => {
        const end = bytes.indexOf(10, at);
        if (end < 0) throw new Error('a recording\'s header of three lines');
        const text = bytes.subarray(at, end).toString('latin1');
        at = end + 1;
        return text;
    };
    const magic = line(), named = /^programa (\S+) (\S+)$/.exec(line()), image = /^imagen (\d+)x(\d+) (\d+)$/.exec(line());
    if (magic !== 'TALO-REPETICION 1' || !named || !image) throw new Error('not a recording of format 1');
    // A varint's value (its low 53 bits are enough for the counts and
    // lengths read here); past the end of the file, Infinity.
    const varint = () => {
        let v = 0, scale = 1;
        for (;;) {
            if (at >= bytes.length) return Infinity;
            const b = bytes[at++];
            v += (b & 0x7f) * scale;
            scale *= 128;
            if (!(b & 0x80)) return v;
        }
    };
    const walk = { program: named[1], version: named[2], width: Number(image[1]), height: Number(image[2]),
                   depth: Number(image[3]), steps: 0, frames: 0, ended: false };
    while (at < bytes.length) {
        const tag = bytes[at++];
        let frame = false;
        if (tag === 0x40) {
            varint();
        } else if (tag === 0x42 || tag === 0x49) {
            for (let n = varint(), k = 0; k < n && at <= bytes.length; k++) {
                at += 2;   // tipo, car
                varint();  // tecla
                at += 1;   // codigo
            }
        } else if (tag === 0x44) {
            varint();
        } else if (tag === 0x45) {
            varint();
            varint();
        } else if (tag === 0x46) {
            at += 4;
            frame = true;
        } else if (tag === 0x47) {
            const n = varint();
            at += n;
        } else if (tag === 0x48) {
            walk.ended = true;
            break;
        } else if (tag > 0x49) {
            throw new Error(`a record of tag ${tag} at byte ${at - 1}`);
        }
        if (at > bytes.length) break;   // cut short
        walk.steps++;
        if (frame) walk.frames++;
    }
    return walk;
}

// The account a whole replay of it gives on standard output.
function account({ steps, frames }, same = true) {
    return `repeticion: ${steps} pasos, ${frames} imagenes comparadas, ${same ? 'todas iguales' : 'con diferencias'}`;
}

module.exports = { walkRecording, account };

'use strict';
// The keys a test presses, as a real keyboard sends them to the page: each
// name gives the DOM key and code, the Windows virtual key code chromium
// reports as keyCode, the text a press types and the key's location.
//
//   keyEvent(name, { shift, ctrl, numLock }) -> { key, code, keyCode, text, location, shift, ctrl }
//
// Names: a letter or digit ("a", "A" is Shift+a, "7"); a Latin-1 letter
// ("ñ", "Ñ", "á", ...); the DOM code names of the others ("Space",
// "ArrowLeft", "Escape", "Enter", "Backspace", "Tab", "Pause", "F1".."F12",
// "Numpad0".."Numpad9", "NumpadDecimal", "NumpadEnter", "ShiftLeft" ...),
// with "Return" and "BackSpace" as aliases.  The keypad's digits follow Num
// Lock (on unless numLock is false): off, Numpad7 is Home, Numpad8 ArrowUp
// and so on, with the keypad's code and location kept.  With ctrl a key
// types nothing (Ctrl+L is a shortcut, not an "l").

const LOCATION_STANDARD = 0;
const LOCATION_LEFT = 1;
const LOCATION_RIGHT = 2;
const LOCATION_NUMPAD = 3;

// Keys that type nothing: [key, keyCode].
const NAMED = {
    Escape: ['Escape', 27],
    Enter: ['Enter', 13],
    Backspace: ['Backspace', 8],
    Tab: ['Tab', 9],
    Pause: ['Pause', 19],
    ArrowLeft: ['ArrowLeft', 37],
    ArrowUp: ['ArrowUp', 38],
    ArrowRight: ['ArrowRight', 39],
    ArrowDown: ['ArrowDown', 40],
    Home: ['Home', 36],
    End: ['End', 35],
    PageUp: ['PageUp', 33],
    PageDown: ['PageDown', 34],
    Insert: ['Insert', 45],
    Delete: ['Delete', 46],
    NumLock: ['NumLock', 144],
    ShiftLeft: ['Shift', 16],
    ShiftRight: ['Shift', 16],
    ControlLeft: ['Control', 17],
    AltLeft: ['Alt', 18],
};
for (let n = 1; n <= 12; n++) NAMED['F' + n] = ['F' + n, 111 + n];

const ALIASES = { Return: 'Enter', BackSpace: 'Backspace', Esc: 'Escape', Shift: 'ShiftLeft' };

// The keypad with Num Lock off: what each digit key becomes.
const KEYPAD_OFF = {
    Numpad0: ['Insert', 45], Numpad1: ['End', 35], Numpad2: ['ArrowDown', 40],
    Numpad3: ['PageDown', 34], Numpad4: ['ArrowLeft', 37], Numpad5: ['Clear', 12],
    Numpad6: ['ArrowRight', 39], Numpad7: ['Home', 36], Numpad8: ['ArrowUp', 38],
    Numpad9: ['PageUp', 33], NumpadDecimal: ['Delete', 46],
};

// Latin-1 letters on a Spanish keyboard: ñ has a key of its own (where the
// US layout has ';'), the accented vowels come from the dead acute (or
// diaeresis) and the vowel's key, which is what the page sees as the code.
const LATIN1 = {
    'ñ': ['Semicolon', 192], 'ç': ['Backslash', 191],
    'á': ['KeyA', 65], 'é': ['KeyE', 69], 'í': ['KeyI', 73], 'ó': ['KeyO', 79], 'ú': ['KeyU', 85],
    'ü': ['KeyU', 85],
};

function isUpper(ch) {
    return ch !== ch.toLowerCase() && ch === ch.toUpperCase();
}

function keyEvent(name, { ctrl = false, ...options } = {}) {
    const ev = plainKeyEvent(name, options);
    return ctrl ? { ...ev, text: '', ctrl: true } : { ...ev, ctrl: false };
}

function plainKeyEvent(name, { shift = false, numLock = true } = {}) {
    name = ALIASES[name] || name;
    if (name.length === 1) {
        const lower = name.toLowerCase();
        const upper = isUpper(name);
        const withShift = shift || upper;
        const text = withShift ? lower.toUpperCase() : lower;
        if (lower >= 'a' && lower <= 'z') {
            const code = 'Key' + lower.toUpperCase();
            return { key: text, code, keyCode: lower.toUpperCase().charCodeAt(0), text,
                     location: LOCATION_STANDARD, shift: withShift };
        }
        if (name >= '0' && name <= '9' && !shift) {
            return { key: name, code: 'Digit' + name, keyCode: name.charCodeAt(0), text: name,
                     location: LOCATION_STANDARD, shift: false };
        }
        if (name === ' ') return plainKeyEvent('Space', { shift });
        if (LATIN1[lower]) {
            const [code, keyCode] = LATIN1[lower];
            return { key: text, code, keyCode, text, location: LOCATION_STANDARD, shift: withShift };
        }
        throw new Error(`keyEvent: no key for "${name}"`);
    }
    if (name === 'Space') {
        return { key: ' ', code: 'Space', keyCode: 32, text: ' ', location: LOCATION_STANDARD, shift };
    }
    const digit = /^Numpad([0-9])$/.exec(name);
    if (digit || name === 'NumpadDecimal') {
        if (!numLock) {
            const [key, keyCode] = KEYPAD_OFF[name];
            return { key, code: name, keyCode, text: '', location: LOCATION_NUMPAD, shift };
        }
        const ch = digit ? digit[1] : '.';
        return { key: ch, code: name, keyCode: digit ? 96 + Number(ch) : 110, text: ch,
                 location: LOCATION_NUMPAD, shift };
    }
    const keypadOps = { NumpadAdd: ['+', 107], NumpadSubtract: ['-', 109],
                        NumpadMultiply: ['*', 106], NumpadDivide: ['/', 111] };
    if (keypadOps[name]) {
        const [ch, keyCode] = keypadOps[name];
        return { key: ch, code: name, keyCode, text: ch, location: LOCATION_NUMPAD, shift };
    }
    if (name === 'NumpadEnter') {
        return { key: 'Enter', code: name, keyCode: 13, text: '\r', location: LOCATION_NUMPAD, shift };
    }
    if (NAMED[name]) {
        const [key, keyCode] = NAMED[name];
        // Only the modifiers have a left and a right one.
        const modifier = ['Shift', 'Control', 'Alt'].includes(key);
        const location = !modifier ? LOCATION_STANDARD
            : name.endsWith('Right') ? LOCATION_RIGHT : LOCATION_LEFT;
        // Return types a carriage return, as a keyboard's does.
        const text = key === 'Enter' ? '\r' : '';
        return { key, code: name, keyCode, text, location, shift };
    }
    throw new Error(`keyEvent: no key named "${name}"`);
}

// The Input.dispatchKeyEvent parameters of a press ("down") or release
// ("up") of a key.  A key that types sends keyDown with its text, which makes
// chromium fire keypress and input too; one that does not sends rawKeyDown.
function dispatchParams(ev, phase, { autoRepeat = false } = {}) {
    const params = {
        type: phase === 'up' ? 'keyUp' : ev.text ? 'keyDown' : 'rawKeyDown',
        key: ev.key,
        code: ev.code,
        windowsVirtualKeyCode: ev.keyCode,
        nativeVirtualKeyCode: ev.keyCode,
        location: ev.location,
        isKeypad: ev.location === LOCATION_NUMPAD,
        modifiers: (ev.shift ? 8 : 0) | (ev.ctrl ? 2 : 0),
        autoRepeat,
    };
    if (phase !== 'up' && ev.text) {
        params.text = ev.text;
        params.unmodifiedText = ev.text.toLowerCase();
    }
    return params;
}

module.exports = { keyEvent, dispatchParams, LOCATION_NUMPAD };

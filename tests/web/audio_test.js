'use strict';
// Sound in headless chromium: a key sent through the DevTools protocol is a
// user's gesture, so audio may start from it, and an analyser hears the
// square wave at its pitch.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { openSite } = require('./harness.js');

describe('WebAudio', () => {
    let s;
    before(async () => {
        s = await openSite();
        await s.page.navigate(s.url('audio.html'));
    });
    after(async () => { await s.close(); });

    it('keeps audio suspended until a gesture', async () => {
        assert.equal(await s.page.evaluate('earlyState'), 'suspended');
    });

    it('plays from the first key, at the oscillator\'s pitch', async () => {
        await s.page.press('a');
        assert.equal(await s.page.evaluate('sound.state'), 'running');
        // A few analyser windows of sound (8192 samples are 0.19 s).
        await s.page.waitFor('sound.ctx.currentTime > 0.5', { what: 'half a second of sound' });
        const peak = await s.page.evaluate('peak()');
        assert.ok(Math.abs(peak.hz - 440) < peak.binHz / 2, `peak at ${peak.hz} Hz`);
        assert.ok(peak.db > -40, `peak at ${peak.db} dB`);
    });
});

describe('WebAudio with --autoplay-policy=no-user-gesture-required', () => {
    let s;
    before(async () => {
        s = await openSite({ browser: { args: ['--autoplay-policy=no-user-gesture-required'] } });
        await s.page.navigate(s.url('audio.html'));
    });
    after(async () => { await s.close(); });

    it('runs audio with no gesture', async () => {
        assert.equal(await s.page.evaluate('earlyState'), 'running');
    });
});

'use strict';
// The X11 game as built (XZAFI, run in TALO_RUN_DIR with its data files)
// on a private Xvfb at depth 24, for what the browser tests check against
// it: a recording made in the page, replayed there.
//
//   const x = await Xvfb.start();  x.display (":N"), await x.close()
//   await runX11Game(['--replay', file, '--fast'], { display }) -> { status, stdout, stderr }
const { spawn } = require('node:child_process');
const { setting, WAIT_MS } = require('./game.js');

class Xvfb {
    // A server on a free display number, which it names on a pipe once it
    // takes connections (-displayfd).
    static start() {
        const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '640x480x24', '-nolisten', 'tcp'],
                           { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
        let said = '', stderr = '';
        proc.stderr.on('data', (chunk) => { stderr += chunk; });
        return new Promise((resolve, reject) => {
            const timer = setTimeout(() => fail('no display named'), WAIT_MS);
            const fail = (why) => {
                clearTimeout(timer);
                proc.kill('SIGKILL');
                reject(new Error(`Xvfb: ${why}\n${stderr.slice(-2000)}`));
            };
            proc.on('error', (err) => fail(err.message));
            proc.on('exit', (code, signal) => fail(`ended (${signal || `status ${code}`})`));
            proc.stdio[3].on('data', (chunk) => {
                said += chunk;
                if (!said.includes('\n')) return;
                clearTimeout(timer);
                proc.removeAllListeners('exit');
                resolve(new Xvfb(proc, `:${said.trim()}`));
            });
        });
    }

    constructor(proc, display) {
        this.proc = proc;
        this.display = display;
    }

    close() {
        return new Promise((resolve) => {
            if (this.proc.exitCode !== null || this.proc.signalCode !== null) return resolve();
            this.proc.on('exit', () => resolve());
            this.proc.kill('SIGTERM');
        });
    }
}

// The game run to its end on display: its status and output.
function runX11Game(args, { display, timeout = WAIT_MS }) {
    const proc = spawn(setting('XZAFI'), args, {
        cwd: setting('TALO_RUN_DIR'),
        env: { ...process.env, DISPLAY: display },
        stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '', stderr = '';
    proc.stdout.on('data', (chunk) => { stdout += chunk; });
    proc.stderr.on('data', (chunk) => { stderr += chunk; });
    return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
            proc.kill('SIGKILL');
            reject(new Error(`the X11 game ${args.join(' ')} did not end within ${timeout} ms\n${stderr}`));
        }, timeout);
        proc.on('error', (err) => {
            clearTimeout(timer);
            reject(err);
        });
        proc.on('close', (code, signal) => {
            clearTimeout(timer);
            resolve({ status: signal ? `killed by ${signal}` : code, stdout, stderr });
        });
    });
}

module.exports = { Xvfb, runX11Game };

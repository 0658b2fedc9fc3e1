'use strict';
// Minifies a file of the page's site in place, with Debian's terser, so that
// a first visit transfers less:
//   node minify.js program zafiruna.js   the compiler's JavaScript, inside
//                                        a function of the page's Module so
//                                        that its own top-level names are
//                                        mangled too and stay its own
//   node minify.js script sw.js          a script whose globals others read
//   node minify.js page index.html       the page's scripts as scripts, its
//                                        style and markup without comments
//                                        and indentation
// NODE_PATH must lead to Debian's node modules (/usr/share/nodejs).
const fs = require('node:fs');
const { minify } = require('terser');

const [kind, file] = process.argv.slice(2);

async function script(code) {
    const out = await minify(code, { ecma: 2020, compress: { passes: 2 }, format: { comments: false } });
    return out.code;
}

// The program's own declarations become a function's locals (its
// "var Module = typeof Module ..." then takes the parameter, the page's).
function program(code) {
    return script(`(function(Module){${code}\n})(self.Module);`);
}

async function page(html) {
    const parts = html.split(/(<script>[\s\S]*?<\/script>|<style>[\s\S]*?<\/style>)/);
    for (let i = 0; i < parts.length; i++) {
        const part = parts[i];
        if (part.startsWith('<script>')) {
            parts[i] = `<script>${await script(part.slice(8, -9))}</script>`;
        } else if (part.startsWith('<style>')) {
            parts[i] = part.replace(/\/\*[\s\S]*?\*\//g, '').replace(/\s+/g, ' ')
                .replace(/\s*([{};:,>])\s*/g, '$1');
        } else {
            parts[i] = part.replace(/<!--[\s\S]*?-->/g, '').replace(/\n\s+/g, '\n').replace(/\n+/g, '\n');
        }
    }
    return parts.join('');
}

(async () => {
    const text = fs.readFileSync(file, 'utf8');
    const out = await (kind === 'page' ? page(text) : kind === 'program' ? program(text) : script(text));
    fs.writeFileSync(file, out);
})().catch((e) => {
    console.error(`minify.js: ${file}: ${e.message}`);
    process.exit(1);
});

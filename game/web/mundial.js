'use strict';
// The world table in the page: zafiruna-servidor, which serves the API
// beside the page, adds this script at the end of the page's body (a
// static host serves the page without it).  It uses the page's $, say,
// recording, replaying, pageInert, keepFocus and lang, and says it is
// there (window.tablaMundial) for whoever watches the page.  Once a round
// has ended with a name, "Enviar a la tabla mundial" sends the game's
// recording (only when the player asks) and says the rank each new round
// got; "Tabla mundial" shows the best rounds, each with a link that
// replays it.  When the first
// round starts the page asks for a game token, which every sending of this
// game carries: the server then knows the rounds had the time to be played.
//
// Index of this script
//   [SECTION] Its texts        one table per language, the page's
//   [SECTION] Its look         the buttons, the view, their style
//   [SECTION] Sending          the token, a name entered, the recording sent
//   [SECTION] The table's view a dialog that keeps the focus
window.tablaMundial = true;
(() => {
  // [SECTION] Its texts
  // playing: how the canvas's label starts while a round is played.
  const TEXTS = {
    es: {
      send: 'Enviar a la tabla mundial', title: 'Tabla mundial', level: 'Nivel', all: 'Todos',
      untimed: 'También las partidas sin ficha', heads: ['Puesto', 'Nombre', 'Puntos', 'Nivel', 'Fecha', 'Repetición'],
      close: 'Cerrar', nothing: 'Aún no hay partida que enviar', sending: 'Se envía la partida a la tabla mundial…',
      had: 'La tabla mundial ya tenía estas partidas',
      kept: (p) => `${p.nombre}: ${p.puntos} puntos, puesto ${p.puesto} en la tabla mundial`,
      refused: (why) => `La tabla mundial no la acepta: ${why}`, failed: 'No se pudo enviar la partida a la tabla mundial',
      fetching: 'Se trae la tabla…', unfetched: 'No se pudo traer la tabla mundial', see: 'Ver',
      seeLabel: (p) => `Ver la partida de ${p.nombre}, ${p.puntos} puntos`, rows: (n) => `${n} partidas`,
      empty: 'Aún no hay partidas en la tabla', date: 'es-ES', playing: 'Partida',
    },
    en: {
      send: 'Send to the world table', title: 'World table', level: 'Level', all: 'All',
      untimed: 'Also the games without a token', heads: ['Place', 'Name', 'Points', 'Level', 'Date', 'Replay'],
      close: 'Close', nothing: 'No game to send yet', sending: 'Sending the game to the world table…',
      had: 'The world table had these games already',
      kept: (p) => `${p.nombre}: ${p.puntos} points, place ${p.puesto} in the world table`,
      refused: (why) => `The world table does not take it: ${why}`, failed: 'Could not send the game to the world table',
      fetching: 'Fetching the table…', unfetched: 'Could not fetch the world table', see: 'See',
      seeLabel: (p) => `See the game of ${p.nombre}, ${p.puntos} points`, rows: (n) => `${n} games`,
      empty: 'No games in the table yet', date: 'en-GB', playing: 'Playing',
    },
  };
  const W = TEXTS[lang] || TEXTS.es;

  // [SECTION] Its look
  // Two buttons in the foot, before "Guardar la partida", and the view: a
  // dialog over the page, its rows in a table that scrolls, its controls
  // large enough for a finger.  On a narrow screen the foot's buttons take
  // two lines rather than more than the screen's width, and the view drops
  // the dates.
  const style = document.createElement('style');
  style.textContent = `
    #pie .mundo { font: 13px sans-serif; color: #dde; background: #223; border: 1px solid #557; border-radius: 4px;
                  min-height: 40px; padding: 0 10px; cursor: pointer; }
    #pie .mundo:hover, #pie .mundo:focus-visible { color: #fff; border-color: #99c; }
    #pie [hidden] { display: none; }
    #mundial { position: fixed; inset: 0; display: flex; align-items: center; justify-content: center;
               background: rgba(0, 0, 0, 0.85); z-index: 2; }
    #mundial[hidden] { display: none; }
    #mundial .caja { background: #111; border: 1px solid #557; border-radius: 8px; padding: 12px 16px;
                     width: min(640px, 100vw - 16px); max-height: calc(100dvh - 16px); box-sizing: border-box;
                     display: flex; flex-direction: column; gap: 8px; }
    #mundial h2 { margin: 0; font-size: 20px; color: #eee; }
    #mundial .filtros { display: flex; flex-wrap: wrap; gap: 12px; align-items: center; }
    #mundial select, #mundial button { font: 16px sans-serif; min-height: 44px; }
    #mundial input[type=checkbox] { width: 24px; height: 24px; }
    #mundial label { display: flex; align-items: center; gap: 6px; min-height: 44px; }
    #mundial .filas { overflow: auto; flex: 1; min-height: 0; }
    #mundial table { border-collapse: collapse; width: 100%; }
    #mundial th, #mundial td { padding: 4px 6px; text-align: left; border-bottom: 1px solid #333; }
    #mundial .numero { text-align: right; }
    #mundial a { color: #9cf; display: inline-block; min-height: 32px; line-height: 32px; }
    #mundial-estado { margin: 0; min-height: 1.2em; }
    @media (max-width: 480px) {
      #pie .mundo, #guardar { max-width: 30vw; line-height: 15px; padding: 0 6px; }
      #mundial .fecha { display: none; }
      #mundial table { font-size: 13px; }
      #mundial th, #mundial td { padding: 4px 3px; }
    }`;
  document.head.appendChild(style);
  $('guardar').insertAdjacentHTML('beforebegin', `
    <button id="enviar" class="mundo" type="button" hidden>${W.send}</button>
    <button id="ver-mundial" class="mundo" type="button">${W.title}</button>`);
  document.body.insertAdjacentHTML('beforeend', `
    <div id="mundial" role="dialog" aria-modal="true" aria-labelledby="mundial-titulo" hidden>
      <div class="caja">
        <h2 id="mundial-titulo">${W.title}</h2>
        <div class="filtros">
          <label for="mundial-nivel">${W.level}
            <select id="mundial-nivel">
              <option value="">${W.all}</option><option>1</option><option>2</option><option>3</option><option>4</option>
              <option>5</option><option>6</option><option>7</option>
            </select></label>
          <label for="mundial-todas"><input id="mundial-todas" type="checkbox"> ${W.untimed}</label>
        </div>
        <p id="mundial-estado" role="status" aria-live="polite"></p>
        <div class="filas">
          <table>
            <thead><tr><th class="numero">${W.heads[0]}</th><th>${W.heads[1]}</th><th class="numero">${W.heads[2]}</th>
              <th class="numero">${W.heads[3]}</th><th class="fecha">${W.heads[4]}</th><th>${W.heads[5]}</th></tr></thead>
            <tbody id="mundial-filas"></tbody>
          </table>
        </div>
        <button id="mundial-cerrar" type="button">${W.close}</button>
      </div>
    </div>`);

  // [SECTION] Sending
  const api = (path) => new URL(`api/${path}`, location.href);
  let token = null;
  const askToken = async () => {
    try {
      const r = await fetch(api('fichas'), { method: 'POST' });
      if (r.status === 201) token = (await r.json()).ficha;
    } catch (err) { /* sent without one: listed apart */ }
  };
  const canvas = $('talo');
  if (!replaying) {
    // A round starts when the canvas first says it shows play (its label).
    const seen = new MutationObserver(() => {
      if (!(canvas.getAttribute('aria-label') || '').startsWith(W.playing)) return;
      seen.disconnect();
      askToken();
    });
    seen.observe(canvas, { attributes: true, attributeFilter: ['aria-label'] });
    // A name entered: the game read a line, then stopped.
    let entering = false;
    canvas.addEventListener('talolinea', (e) => {
      if (e.detail > 0) entering = true;
      else if (entering) {
        entering = false;
        $('enviar').hidden = false;
      }
    });
  }

  $('enviar').addEventListener('click', async (e) => {
    const button = e.currentTarget;
    if (e.detail > 0) button.blur();   // a click leaves the game's keys to the game
    const bytes = recording(W.nothing);
    if (!bytes) return;
    button.disabled = true;
    say(W.sending);
    try {
      const r = await fetch(api(`partidas${token ? `?ficha=${token}` : ''}`), {
        method: 'POST', headers: { 'Content-Type': 'application/octet-stream' }, body: bytes,
      });
      const answer = await r.json().catch(() => ({}));
      if (r.status === 201 || r.status === 409) button.hidden = true;
      if (r.status === 201 && answer.partidas.length === 0) say(W.had);
      else if (r.status === 201) {
        for (const p of answer.partidas) say(W.kept(p));
      } else say(W.refused(answer.error || `${r.status} ${r.statusText}`));
    } catch (err) {
      say(W.failed);
    }
    button.disabled = false;
  });

  // [SECTION] The table's view
  // Escape or "Cerrar" closes it: opened from the keyboard, the focus goes
  // back to its button; else the keys are the game's again.
  const view = $('mundial');
  const fill = async () => {
    const query = new URLSearchParams({ n: '100' });
    if ($('mundial-nivel').value) query.set('nivel', $('mundial-nivel').value);
    if ($('mundial-todas').checked) query.set('todas', '1');
    const state = $('mundial-estado'), rows = $('mundial-filas');
    state.textContent = W.fetching;
    let list;
    try {
      const r = await fetch(api(`tabla?${query}`), { cache: 'no-store' });
      if (!r.ok) throw new Error(`${r.status}`);
      list = await r.json();
    } catch (err) {
      state.textContent = W.unfetched;
      return;
    }
    rows.replaceChildren();
    for (const p of list) {
      const tr = document.createElement('tr');
      const date = new Date(p.fecha).toLocaleDateString(W.date);
      for (const [text, kind] of [[p.puesto, 'numero'], [p.nombre, ''], [p.puntos, 'numero'], [p.nivel, 'numero'],
                                  [date, 'fecha']]) {
        const td = document.createElement('td');
        td.textContent = String(text);   // names as text: never markup
        td.className = kind;
        tr.appendChild(td);
      }
      const link = document.createElement('a');
      link.href = `?replay=${api(`partidas/${p.id}`).pathname}`;
      link.target = '_blank';   // the game being played stays
      link.rel = 'noopener';
      link.textContent = W.see;
      link.setAttribute('aria-label', W.seeLabel(p));
      const td = document.createElement('td');
      td.appendChild(link);
      tr.appendChild(td);
      rows.appendChild(tr);
    }
    state.textContent = list.length ? W.rows(list.length) : W.empty;
  };
  const close = () => {
    view.hidden = true;
    pageInert(false);
    if (view.dataset.opener) $('ver-mundial').focus();
    else document.activeElement.blur();
  };
  $('ver-mundial').addEventListener('click', (e) => {
    pageInert(true);
    view.hidden = false;
    view.dataset.opener = e.detail === 0 ? 'teclado' : '';
    $('mundial-cerrar').focus();
    fill();
  });
  $('mundial-cerrar').addEventListener('click', close);
  $('mundial-nivel').addEventListener('change', fill);
  $('mundial-todas').addEventListener('change', fill);
  keepFocus(view, 'select, input, a, button');
  view.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    close();
  });
})();

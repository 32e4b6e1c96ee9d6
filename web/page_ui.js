// The program's user interface in the page (host/ui/web_ui.cpp): each alert a modal <dialog>, the
// progress window a panel of the page. The program calls in only while it runs; the buttons only
// note the answer and wake the program, which reads it when its wait returns.

const ICON_TEXT = { note: 'i', caution: '!', plain: '' };
// The program moves the panel's bar and status line at every block. Each drawing of the page costs
// the browser a layout and a paint between two of the program's exchanges: drawn at every frame,
// they slowed the update by half. The panel is drawn at most this often: the changes after a quiet
// spell as soon as the program waits (together: the bar and the status line of one step), later
// ones when the interval is up.
const PANEL_DRAW_INTERVAL_MS = 250;

export class PageUi {
  // `panelHost` is the element the progress panel is built in; `hooks.panelShown(shown)` is told
  // when the panel shows and goes (the page then holds its wake lock and asks before leaving).
  constructor(document, panelHost, hooks = {}) {
    this.document = document;
    this.panelHost = panelHost;
    this.hooks = hooks;
    this.wake = () => {};
    this.alert = null; // { dialog, answer, escape, buttons }
    this.controls = [];
    this.cancelButton = null;
    this.cancelPressed = false;
    this.lastDraw = -Infinity;
    this.drawPending = false;
    this.drawTimer = null;
  }

  setWake(wake) {
    this.wake = wake;
  }

  // ---- Alerts ----

  beginAlert(icon, headline, text, detail) {
    this.drawPanel(); // the panel under the alert shows where the program stands
    this.closeAlert();
    const doc = this.document;
    const dialog = doc.createElement('dialog');
    dialog.className = `alert alert-${icon}`;
    // A caution needs the reader's attention before anything else.
    if (icon === 'caution') dialog.setAttribute('role', 'alertdialog');
    const headlineId = 'alert-headline';
    const textId = 'alert-text';
    dialog.setAttribute('aria-labelledby', headlineId);
    dialog.setAttribute('aria-describedby', textId);

    const body = doc.createElement('div');
    body.className = 'alert-body';
    const mark = doc.createElement('span');
    mark.className = 'alert-icon';
    mark.setAttribute('aria-hidden', 'true');
    mark.textContent = ICON_TEXT[icon] ?? '';
    const words = doc.createElement('div');
    words.className = 'alert-words';
    const title = doc.createElement('h2');
    title.id = headlineId;
    title.textContent = headline;
    const explanation = doc.createElement('p');
    explanation.id = textId;
    explanation.className = 'alert-text';
    explanation.textContent = text;
    words.append(title, explanation);
    if (detail) {
      const more = doc.createElement('details');
      const summary = doc.createElement('summary');
      summary.textContent = 'Details';
      const pre = doc.createElement('pre');
      pre.textContent = detail;
      more.append(summary, pre);
      words.append(more);
    }
    body.append(mark, words);
    const row = doc.createElement('div');
    row.className = 'alert-buttons';
    dialog.append(body, row);
    this.alert = { dialog, row, answer: 0, escape: 1, focus: null };
  }

  addAlertButton(text, answer, isDefault) {
    const alert = this.alert;
    if (!alert) return;
    const button = this.document.createElement('button');
    button.type = 'button';
    button.textContent = text;
    if (isDefault) {
      button.className = 'default';
      alert.focus = button;
    }
    button.addEventListener('click', () => this.answer(answer));
    alert.row.append(button);
  }

  openAlert(escapeAnswer) {
    const alert = this.alert;
    if (!alert) return;
    alert.escape = escapeAnswer;
    // Escape answers with the cancel button, or OK where there is none.
    alert.dialog.addEventListener('cancel', (event) => {
      event.preventDefault();
      this.answer(alert.escape);
    });
    this.document.body.append(alert.dialog);
    alert.dialog.showModal();
    if (alert.focus) alert.focus.focus();
  }

  answer(button) {
    if (!this.alert || this.alert.answer !== 0) return;
    this.alert.answer = button;
    this.closeAlert(true);
    this.wake();
  }

  // The answer given, 0 while none was.
  alertAnswer() {
    return this.alert ? this.alert.answer : 0;
  }

  // Closes the dialog; its answer stays readable until the next alert (`keepAnswer`).
  closeAlert(keepAnswer = false) {
    const alert = this.alert;
    if (!alert) return;
    if (alert.dialog.open) alert.dialog.close();
    alert.dialog.remove();
    if (!keepAnswer) this.alert = null;
  }

  // ---- The progress panel ----

  createPanel(title) {
    this.disposePanel();
    const doc = this.document;
    const heading = doc.createElement('h2');
    heading.id = 'progress-title';
    heading.textContent = title;
    this.panelHost.replaceChildren(heading);
    this.panelHost.setAttribute('aria-labelledby', heading.id);
    this.heading = heading;
    this.controls = [];
  }

  addPanelLabel(text) {
    const line = this.document.createElement('p');
    line.className = 'status';
    line.setAttribute('role', 'status');
    line.textContent = text;
    this.panelHost.append(line);
    this.controls.push({ element: line, shown: text, wanted: text });
  }

  addPanelBar(minimum, maximum, value) {
    const bar = this.document.createElement('progress');
    bar.setAttribute('aria-labelledby', 'progress-title');
    const span = Math.max(1, Math.abs(maximum - minimum));
    bar.max = span;
    const shown = value - Math.min(minimum, maximum);
    bar.value = shown;
    this.controls.push({ element: bar, minimum: Math.min(minimum, maximum), shown, wanted: shown });
    this.panelHost.append(bar);
  }

  setPanelTitle(title) {
    if (this.heading) this.heading.textContent = title;
  }

  showPanel() {
    this.panelHost.hidden = false;
    this.panelHost.scrollIntoView({ block: 'nearest' });
    if (this.hooks.panelShown) this.hooks.panelShown(true);
  }

  disposePanel() {
    if (!this.heading) return;
    clearTimeout(this.drawTimer);
    this.drawTimer = null;
    this.drawPending = false;
    this.offerCancel(false);
    this.panelHost.hidden = true;
    this.panelHost.replaceChildren();
    this.heading = null;
    this.controls = [];
    if (this.hooks.panelShown) this.hooks.panelShown(false);
  }

  // The page is written only when what it shows changes (PANEL_DRAW_INTERVAL_MS), so that the
  // browser lays out, draws and announces (the status line is a live region) only then.
  setPanelValue(index, value) {
    const control = this.controls[index];
    if (!control || control.element.localName !== 'progress') return;
    control.wanted = value - control.minimum;
    this.schedulePanelDraw();
  }

  setPanelText(index, text) {
    const control = this.controls[index];
    if (!control || control.element.localName !== 'p') return;
    control.wanted = text;
    this.schedulePanelDraw();
  }

  schedulePanelDraw() {
    if (this.drawPending) return;
    this.drawPending = true;
    const wait = this.lastDraw + PANEL_DRAW_INTERVAL_MS - performance.now();
    if (wait <= 0) queueMicrotask(() => this.drawPending && this.drawPanel());
    else this.drawTimer = setTimeout(() => this.drawPanel(), wait);
  }

  // Writes what changed since the last drawing.
  drawPanel() {
    clearTimeout(this.drawTimer);
    this.drawTimer = null;
    this.drawPending = false;
    for (const control of this.controls) {
      if (control.wanted === control.shown) continue;
      control.shown = control.wanted;
      if (control.element.localName === 'progress') control.element.value = control.wanted;
      else control.element.textContent = control.wanted;
    }
    this.lastDraw = performance.now();
  }

  offerCancel(offered) {
    if (offered === !!this.cancelButton) return;
    if (!offered) {
      this.cancelButton.remove();
      this.cancelButton = null;
      return;
    }
    const button = this.document.createElement('button');
    button.type = 'button';
    button.className = 'panel-cancel';
    button.textContent = 'Cancel';
    button.addEventListener('click', () => {
      this.cancelPressed = true;
      button.disabled = true;
      this.wake();
    });
    this.panelHost.append(button);
    this.cancelButton = button;
  }

  takeCancel() {
    const pressed = this.cancelPressed;
    this.cancelPressed = false;
    return pressed;
  }

  // Whatever a run left on the page goes: an alert still open, the panel.
  reset() {
    this.closeAlert();
    this.disposePanel();
    this.cancelPressed = false;
  }
}

// The memo pad's editor page. The native side drives it through
// window.quorvelaiMemo and listens on the "memoEditor" message handler:
//
//   loadTabBlocksJSON(tabID, json)  takes the JSON text as that tab's document
//   selectTab(tabID)                shows that tab (no update is reported)
//   getTabBlocksJSON(tabID)         answers the tab's document as JSON text
//   focus()                         puts the keyboard focus into the editor at once;
//                                   answers whether the editor holds it
//
// Messages: {type: "ready"} once the object exists; {type: "blocksChanged",
// tabID, blocks} with the whole document after every edit; {type: "openURL",
// url} when a link is activated; {type: "unreadableDocument", tabID} when a
// loaded document cannot be shown as it is (the native side keeps that note
// aside before the tab's first edit replaces it). The page never navigates
// itself.
//
// Every tab keeps its own editor state (document, selection, undo history);
// switching tabs swaps the state under the one editor view, so no tab's
// history reaches another and nothing is re-rendered while the user types
// (an input method's composition stays undisturbed).

import { Editor } from '@tiptap/core';
import StarterKit from '@tiptap/starter-kit';
import { EditorState } from '@tiptap/pm/state';

const defaultDocument = { type: 'doc', content: [{ type: 'paragraph' }] };

function post(message) {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.memoEditor;
  if (handler) {
    handler.postMessage(message);
  }
}

function isDocument(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value) && value.type === 'doc';
}

const editor = new Editor({
  element: document.getElementById('editor'),
  extensions: [
    StarterKit.configure({
      // A document is shown exactly as stored: nothing is appended to it.
      trailingNode: false,
      link: {
        openOnClick: false,
        autolink: true,
        linkOnPaste: true,
        HTMLAttributes: { target: null, rel: 'noopener noreferrer nofollow' },
      },
    }),
  ],
  content: defaultDocument,
  editorProps: {
    attributes: { spellcheck: 'false', autocorrect: 'off', autocapitalize: 'off', 'aria-label': 'メモ' },
  },
});

// The tab shown in the editor, and the states of the others.
let currentTab = null;
const states = new Map();
// Documents the editor cannot show as they are (nodes or marks it does not
// know, empty text nodes: written by another editor or a later version), as
// the native side sent them. Such a tab shows its text only, and answers the
// document unchanged until the user edits it: looking at a tab never
// replaces what it holds.
const keptDocuments = new Map();

// Every text of the value, one line per node that holds text directly.
function textLines(value, lines) {
  if (value === null || typeof value !== 'object') {
    return;
  }
  if (Array.isArray(value)) {
    for (const child of value) {
      textLines(child, lines);
    }
    return;
  }
  const children = Array.isArray(value.content) ? value.content : [];
  const isText = (child) => child !== null && typeof child === 'object' && typeof child.text === 'string';
  const line = children.filter(isText).map((child) => child.text).join('');
  if (line.trim() !== '') {
    lines.push(line);
  }
  for (const child of children) {
    if (!isText(child)) {
      textLines(child, lines);
    }
  }
}

// The document as the editor's schema takes it; `exact` is false when it had
// to fall back to the document's text alone.
function documentFor(json) {
  try {
    const doc = editor.schema.nodeFromJSON(isDocument(json) ? json : defaultDocument);
    doc.check();
    return { doc, exact: true };
  } catch (error) {
    const lines = [];
    textLines(json, lines);
    const rescued = lines.length === 0
      ? defaultDocument
      : { type: 'doc', content: lines.map((text) => ({ type: 'paragraph', content: [{ type: 'text', text }] })) };
    return { doc: editor.schema.nodeFromJSON(rescued), exact: false };
  }
}

function stateFor(doc) {
  return EditorState.create({ schema: editor.schema, doc, plugins: editor.state.plugins });
}

function show(state) {
  // Straight into the view: no transaction, so no update is reported.
  editor.view.updateState(state);
}

editor.on('update', () => {
  if (currentTab !== null) {
    keptDocuments.delete(currentTab);
    post({ type: 'blocksChanged', tabID: currentTab, blocks: editor.getJSON() });
  }
});

// A link is activated by a click: the native side opens it outside.
editor.view.dom.addEventListener(
  'click',
  (event) => {
    if (event.button !== 0) {
      return;
    }
    const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!link || !editor.view.dom.contains(link)) {
      return;
    }
    event.preventDefault();
    post({ type: 'openURL', url: link.getAttribute('href') });
  },
  true,
);

// Files dragged onto the page are not the editor's business (and must not
// replace it).
for (const type of ['dragover', 'drop']) {
  window.addEventListener(type, (event) => {
    const types = event.dataTransfer ? Array.from(event.dataTransfer.types) : [];
    if (types.includes('Files')) {
      event.preventDefault();
    }
  });
}

window.quorvelaiMemo = {
  loadTabBlocksJSON(tabID, json) {
    let value;
    try {
      value = JSON.parse(json);
    } catch (error) {
      value = defaultDocument;
    }
    const { doc, exact } = documentFor(value);
    if (exact) {
      keptDocuments.delete(tabID);
    } else {
      keptDocuments.set(tabID, json);
      post({ type: 'unreadableDocument', tabID });
    }
    const state = stateFor(doc);
    if (tabID === currentTab) {
      if (!state.doc.eq(editor.state.doc)) {
        show(state);
      }
      return;
    }
    states.set(tabID, state);
  },

  selectTab(tabID) {
    if (tabID === currentTab) {
      return;
    }
    if (currentTab !== null) {
      states.set(currentTab, editor.state);
    }
    currentTab = tabID;
    const next = states.get(tabID) || stateFor(documentFor(defaultDocument).doc);
    states.delete(tabID);
    show(next);
  },

  getTabBlocksJSON(tabID) {
    if (keptDocuments.has(tabID)) {
      return keptDocuments.get(tabID);
    }
    if (tabID === currentTab) {
      return JSON.stringify(editor.getJSON());
    }
    const state = states.get(tabID);
    return JSON.stringify(state ? state.doc.toJSON() : null);
  },

  // Answers whether the editor holds the focus now: keys handed to the page
  // next must find the caret there, not wait for the next frame.
  focus() {
    editor.commands.focus();
    editor.view.focus();
    return editor.view.hasFocus();
  },
};

post({ type: 'ready' });

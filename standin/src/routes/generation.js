// Sessions, upload slots, the user request, its read-back, stem addresses,
// the warm-up ping, the token estimate and the export log.

import { HttpError, readJson } from '../http.js';
import { newId } from '../state.js';
import { keyed, pick, wrap } from '../shapes.js';
import { runCost } from '../pricing.js';
import { deliveredGroups, planRun } from '../plan.js';

export const maxUploadBytes = 524288000;
const contentTypes = ['audio/wav', 'audio/aiff', 'audio/flac', 'audio/mpeg', 'audio/mp4', 'audio/ogg', 'audio/aac', 'audio/opus', 'application/octet-stream'];

function uploadIdOf(uri) {
  const match = /^storage:\/\/uploads\/([0-9a-f-]{36})$/.exec(String(uri ?? ''));
  return match ? match[1] : null;
}

/** Throws unless the uri names an upload whose body arrived. */
function requireUploaded(state, uri, what) {
  const upload = state.uploads.get(uploadIdOf(uri));
  if (!upload?.stored) throw new HttpError(400, `The ${what} names audio that was not uploaded: ${uri}`);
}

function checkUserRequest(state, body) {
  if (body.applicationId !== 'Quillark') throw new HttpError(400, 'applicationId must be "Quillark".');
  if (!state.sessions.has(body.sessionUuid)) throw new HttpError(404, 'No such session.');
  const q = body.quillArk;
  if (!q || typeof q !== 'object' || Array.isArray(q)) throw new HttpError(400, 'The request has no quillArk object.');
  if (typeof q.promptMode !== 'string') throw new HttpError(400, 'quillArk.promptMode must be text.');
  if (!(Number(q.bpm) > 0) || typeof q.bpm !== 'number') throw new HttpError(400, 'quillArk.bpm must be a number above 0.');
  if (!Array.isArray(q.context)) throw new HttpError(400, 'quillArk.context must be an array.');
  if (typeof q.contextDuration !== 'number') throw new HttpError(400, 'quillArk.contextDuration must be a number.');
  for (const item of q.context) {
    if (typeof item?.duration !== 'number' || typeof item?.startTime !== 'number') {
      throw new HttpError(400, 'Each context item needs a duration and a startTime.');
    }
    requireUploaded(state, item.uri, 'context');
  }
  if (q.melody !== undefined) {
    requireUploaded(state, q.melody?.uri, 'melody');
    if (!Number.isInteger(q.melody.transpose)) throw new HttpError(400, 'melody.transpose must be a whole number.');
  }
  for (const media of body.uploadedMedias ?? []) {
    const upload = state.uploads.get(media?.uploadId);
    if (!upload?.stored || upload.key !== media.key) throw new HttpError(400, `The reference ${media?.fileName} was not uploaded.`);
  }
  if (q.variations !== undefined && !(Number.isInteger(q.variations) && q.variations >= 1 && q.variations <= 4)) {
    throw new HttpError(400, 'variations must be 1 to 4.');
  }
  if (q.instruments !== undefined && !(Array.isArray(q.instruments) && q.instruments.every((i) => typeof i === 'string'))) {
    throw new HttpError(400, 'instruments must be a list of names.');
  }
}

function findRun(state, id) {
  return state.runs.get(id) ?? [...state.runs.values()].find((r) => r.dialogUuid === id) ?? null;
}

/** The read-back's answer object of a run. */
function answerOf(state, run) {
  const answer = { dataType: 'quillArk', status: run.status, quillArk: { requestedCount: run.requestedCount, items: deliveredGroups(state, run) } };
  if (run.status === 'rejected' || run.status === 'error') answer.errorMessage = run.errorMessage;
  return answer;
}

function storageUriOf(uri) {
  return /^storage:\/\/(stems|waveforms)\/([0-9a-f-]{36})\.(wav|mp3|json)$/.exec(String(uri ?? ''));
}

export function register(standIn) {
  const { api, state, config, signer } = standIn;

  api.get('/dialogs/session/ping-modal', async () => ({ json: { status: 'warm' } }));

  api.post('/dialogs/session', async ({ req }) => {
    const body = await readJson(req);
    if (typeof body.name !== 'string' || body.name.length > 200) throw new HttpError(400, 'name must be text of at most 200 characters.');
    const uuid = newId();
    state.sessions.set(uuid, { name: body.name, createdAt: new Date().toISOString() });
    state.save();
    return { status: 201, json: { ...keyed(config, ['uuid', 'sessionUuid'], uuid), name: body.name } };
  });

  api.post('/dialogs/dialog/media/presign-uploads', async ({ req }) => {
    const body = await readJson(req);
    if (!state.sessions.has(body.sessionUuid)) throw new HttpError(404, 'No such session.');
    if (!Array.isArray(body.files) || body.files.length === 0 || body.files.length > 50) throw new HttpError(400, 'files must list 1 to 50 files.');
    const slots = body.files.map((file) => {
      const { fileName, size, contentType } = file ?? {};
      if (typeof fileName !== 'string' || fileName === '' || fileName.length > 255 || /[/\\]/.test(fileName)) {
        throw new HttpError(400, 'Each file needs a plain file name.');
      }
      if (!Number.isInteger(size) || size < 1) throw new HttpError(400, `The size of ${fileName} must be a whole number of bytes.`);
      if (size > maxUploadBytes) throw new HttpError(413, `${fileName} is over the ${maxUploadBytes / 1000000} MB limit for one file.`);
      if (!contentTypes.includes(contentType)) throw new HttpError(400, `${fileName} has a content type the service does not take.`);
      const uploadId = newId();
      const key = `uploads/${body.sessionUuid}/${uploadId}/${fileName}`;
      const uri = `storage://uploads/${uploadId}`;
      state.uploads.set(uploadId, { key, uri, fileName, size, contentType, sessionUuid: body.sessionUuid, stored: false });
      return {
        [pick(config, ['uploadId', 'id'])]: uploadId,
        [pick(config, ['key', 'objectKey', 'path'])]: key,
        [pick(config, ['uri', 'objectUri'])]: uri,
        [pick(config, ['url', 'uploadUrl', 'presignedUrl', 'signedUrl'])]: signer.sign(standIn.origin, 'PUT', `/storage/uploads/${uploadId}`),
      };
    });
    state.save();
    return { json: keyed(config, ['uploads', 'files', 'presignedUrls', 'urls', 'data'], slots) };
  });

  api.post('/dialogs/dialog/user-request', async ({ req }) => {
    const body = await readJson(req);
    checkUserRequest(state, body);
    const q = body.quillArk;
    const { run, stems } = planRun({ body, session: body.sessionUuid, config, cost: 0 });
    run.cost = runCost({ variations: run.groups.length, contextDuration: q.contextDuration, stemsCount: run.groups[0].length });
    if (state.user.tokenBalance < run.cost) {
      throw new HttpError(402, `This run costs ${run.cost} tokens; the balance is ${state.user.tokenBalance}.`);
    }
    state.user.tokenBalance -= run.cost;
    for (const stem of stems) state.stems.set(stem.uuid, stem);
    state.runs.set(run.requestUuid, run);
    standIn.streams.start(run);
    state.save();

    const websocketUrl = standIn.streams.addressOf(run);
    if ((config.keyVariant ?? 0) === 0) {
      return { json: { session: { uuid: run.sessionUuid }, request: { uuid: run.requestUuid }, dialogUuid: run.dialogUuid, websocketUrl } };
    }
    // Later variants answer flat inside "data", with the later key names.
    const flat = { ...config, keyVariant: config.keyVariant - 1 };
    return {
      json: {
        data: {
          [pick(flat, ['sessionUuid', 'session_uuid'])]: run.sessionUuid,
          [pick(flat, ['requestUuid', 'request_uuid'])]: run.requestUuid,
          [pick(flat, ['dialogUuid', 'dialog_uuid'])]: run.dialogUuid,
          [pick(flat, ['websocketUrl', 'webSocketUrl', 'wsUrl', 'socketUrl', 'url'])]: websocketUrl,
        },
      },
    };
  });

  api.get('/dialogs/dialog/uuid/:id', async ({ params }) => {
    const run = findRun(state, params.id);
    if (!run) throw new HttpError(404, 'No such dialog.');
    const ours = answerOf(state, run);
    const dialog = (config.keyVariant ?? 0) === 0
      ? { uuid: run.dialogUuid, answer: ours }
      : { uuid: run.dialogUuid, answers: [ours, { dataType: 'chat', status: 'completed' }] };
    return { json: { dialog } };
  });

  api.post('/dialogs/dialog/stems/presigned-url', async ({ req }) => {
    const body = await readJson(req);
    const match = storageUriOf(body.uri);
    const stem = match ? state.stems.get(match[2]) : null;
    if (!stem) throw new HttpError(404, 'No stem has this uri.');
    const waveform = body.isWaveform === true || match[1] === 'waveforms';
    const path = waveform ? `/storage/waveforms/${stem.uuid}.json` : `/storage/stems/${stem.uuid}.${stem.format === 'mp3' ? 'mp3' : 'wav'}`;
    return { json: keyed(config, ['url', 'presignedUrl', 'signedUrl', 'downloadUrl'], signer.sign(standIn.origin, 'GET', path)) };
  });

  api.post('/dialogs/dialog/quillark/preview/tokens-used', async ({ req }) => {
    const body = await readJson(req);
    for (const key of ['variations', 'contextDuration', 'stemsCount']) {
      if (body[key] !== undefined && typeof body[key] !== 'number') throw new HttpError(400, `${key} must be a number.`);
    }
    const cost = runCost(body);
    return { json: { canProceed: state.user.tokenBalance >= cost, minBalanceRequestAmount: cost } };
  });

  api.post('/dialogs/app-version/export', async ({ req }) => {
    const body = await readJson(req);
    if (typeof body.itemId !== 'string' || !state.stems.has(body.itemId)) throw new HttpError(404, 'No generated item has this id.');
    state.exports.push({ itemId: body.itemId, source: typeof body.source === 'string' ? body.source : '', at: new Date().toISOString() });
    state.save();
    return { status: 201, json: wrap(config, { logged: true }) };
  });
}

// Checks deploy/kubernetes/lexavane.yaml offline: every object against the
// Kubernetes API schemas (kubernetes-models, from the lockfile), then the
// properties the server relies on, which a schema cannot know: probes on the
// served port, a grace period that outlasts the drain, CPU figures that match
// the event-loop sizing, a locked-down security context, selectors that
// find the pods, a word list that comes with the image, and memory above
// the peak that the README's table gives for that list. Run with
// `node tests/deploy/kubernetes.test.mjs`.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { ConfigMap, Service } from "kubernetes-models/v1";
import { Deployment } from "kubernetes-models/apps/v1";
import { PodDisruptionBudget } from "kubernetes-models/policy/v1";
import { parseAllDocuments } from "yaml";

const repo = fileURLToPath(new URL("../../", import.meta.url));
const manifestPath = `${repo}deploy/kubernetes/lexavane.yaml`;
const readmePath = `${repo}README.md`;
const models = {
  "v1/ConfigMap": ConfigMap,
  "v1/Service": Service,
  "apps/v1/Deployment": Deployment,
  "policy/v1/PodDisruptionBudget": PodDisruptionBudget,
};

// The server's own figures (src/http/limits.hpp, the Containerfile).
const drainSeconds = 5;
const port = 8080;
const wordsDir = "/var/lib/lexavane/words";
const listLabel = "lexavane.org/word-list";
// Kubernetes refuses a ConfigMap larger than this.
const configMapLimit = 1024 * 1024;

function load(text) {
  return parseAllDocuments(text).map((doc) => {
    if (doc.errors.length > 0) throw doc.errors[0];
    return doc.toJS();
  });
}

// Validates every object against its schema; throws on the first failure.
function validateAll(objects) {
  for (const object of objects) {
    const Model = models[`${object.apiVersion}/${object.kind}`];
    if (!Model) throw new Error(`unexpected kind ${object.apiVersion} ${object.kind}`);
    new Model(object).validate();
  }
}

const objects = load(readFileSync(manifestPath, "utf8"));
const one = (kind) => {
  const found = objects.filter((o) => o.kind === kind);
  assert.equal(found.length, 1, `one ${kind}`);
  return found[0];
};

function matches(selector, labels) {
  return Object.entries(selector).every(([key, value]) => labels[key] === value);
}

// Memory quantities in MiB: "256Mi", "1Gi", "300M", 268435456.
function mebibytes(quantity) {
  const match = String(quantity).match(/^(\d+(?:\.\d+)?)(Ki|Mi|Gi|k|M|G)?$/);
  if (!match) throw new Error(`not a memory quantity: ${quantity}`);
  const factor = { Ki: 1024, Mi: 1024 ** 2, Gi: 1024 ** 3, k: 1e3, M: 1e6, G: 1e9 }[match[2]] ?? 1;
  return (Number(match[1]) * factor) / 1024 ** 2;
}

// The README's memory table: list id -> { settled, peak } in MiB, the peak
// the highest of its columns (one per number of CPUs).
function memoryTable(text) {
  const rows = new Map();
  for (const line of text.split("\n")) {
    const cells = line.split("|").slice(1, -1).map((c) => c.trim());
    const id = cells[1]?.match(/^`([a-z-]+)`$/)?.[1];
    const figures = cells.slice(3).map((c) => c.match(/^([\d.]+) MiB$/)?.[1]);
    if (!id || figures.length < 2 || figures.includes(undefined)) continue;
    rows.set(id, { settled: Number(figures[0]), peak: Math.max(...figures.slice(1).map(Number)) });
  }
  return rows;
}

// CPU quantities in whole CPUs: "2", "1500m", 0.5.
function cpus(quantity) {
  const text = String(quantity);
  return text.endsWith("m") ? Number(text.slice(0, -1)) / 1000 : Number(text);
}

test("every object passes the API schema", () => {
  validateAll(objects);
});

test("the schema check rejects broken objects", async (t) => {
  const deployment = one("Deployment");
  const broken = [
    ["replicas as a word", (d) => (d.spec.replicas = "three")],
    ["no selector", (d) => delete d.spec.selector],
    ["a probe without a port", (d) => delete d.spec.template.spec.containers[0].readinessProbe.httpGet.port],
    ["a port as a list", (d) => (d.spec.template.spec.containers[0].ports[0].containerPort = [8080])],
    ["a container without a name", (d) => delete d.spec.template.spec.containers[0].name],
  ];
  for (const [name, breakIt] of broken) {
    await t.test(name, () => {
      const copy = structuredClone(deployment);
      breakIt(copy);
      assert.throws(() => validateAll([copy]));
    });
  }
});

test("the deployment serves the way the server expects", async (t) => {
  const deployment = one("Deployment");
  const pod = deployment.spec.template.spec;
  const [container] = pod.containers;
  const portNames = Object.fromEntries(container.ports.map((p) => [p.name, p.containerPort]));
  const portOf = (p) => (typeof p === "number" ? p : portNames[p]);

  await t.test("three replicas", () => assert.equal(deployment.spec.replicas, 3));
  await t.test("the selector finds its own pods", () =>
    assert.ok(matches(deployment.spec.selector.matchLabels, deployment.spec.template.metadata.labels)));
  for (const probe of ["readinessProbe", "livenessProbe"]) {
    await t.test(`${probe} asks for "/" on port ${port}`, () => {
      assert.equal(container[probe]?.httpGet?.path, "/");
      assert.equal(portOf(container[probe].httpGet.port), port);
    });
  }
  await t.test("the grace period outlasts the preStop pause and the drain", () => {
    const pause = Number(container.lifecycle.preStop.exec.command.at(-1));
    assert.ok(pause > 0);
    assert.ok(pod.terminationGracePeriodSeconds > pause + drainSeconds,
      `${pod.terminationGracePeriodSeconds} s <= ${pause} s + ${drainSeconds} s`);
  });
  await t.test("whole CPUs, requested as much as the quota allows", () => {
    const { requests, limits } = container.resources;
    assert.ok(Number.isInteger(cpus(limits.cpu)) && cpus(limits.cpu) >= 1, `limits.cpu ${limits.cpu}`);
    assert.equal(cpus(requests.cpu), cpus(limits.cpu));
    assert.equal(String(requests.memory), String(limits.memory));
  });
  await t.test("non-root, read-only, no capabilities, no escalation", () => {
    assert.equal(pod.securityContext.runAsNonRoot, true);
    assert.equal(pod.securityContext.seccompProfile.type, "RuntimeDefault");
    for (const c of [...(pod.initContainers ?? []), container]) {
      const security = c.securityContext;
      assert.equal(security.readOnlyRootFilesystem, true, c.name);
      assert.equal(security.allowPrivilegeEscalation, false, c.name);
      assert.deepEqual(security.capabilities.drop, ["ALL"], c.name);
      assert.equal(security.capabilities.add, undefined, c.name);
    }
  });
  await t.test("runs as the image's user", () => {
    const containerfile = readFileSync(`${repo}Containerfile`, "utf8");
    const user = containerfile.match(/^USER (\d+):(\d+)$/m);
    assert.ok(user, "Containerfile has a numeric USER");
    assert.equal(String(pod.securityContext.runAsUser), user[1]);
    assert.equal(String(pod.securityContext.runAsGroup), user[2]);
  });
  const list = deployment.spec.template.metadata.labels[listLabel];
  await t.test(`the word list comes with the image, joined with the ConfigMap's words at ${wordsDir}`, () => {
    assert.match(list ?? "", /^[a-z-]+$/, `the pods' ${listLabel} label`);
    assert.ok(container.image.endsWith(`-${list}`), `image ${container.image} is not the ${list} one`);
    const mount = container.volumeMounts.find((m) => m.mountPath === wordsDir);
    assert.ok(mount, `a volume mounted at ${wordsDir}`);
    assert.equal(mount.readOnly, true);
    const volume = pod.volumes.find((v) => v.name === mount.name);
    assert.ok(volume?.emptyDir, "the words volume is the pod's own");
    // The init container of the same image writes words.txt into it from
    // the image's list and the ConfigMap.
    const [init] = pod.initContainers ?? [];
    assert.equal(init?.image, container.image);
    const script = init.command.join(" ");
    const writes = init.volumeMounts.find((m) => m.name === mount.name && !m.readOnly);
    assert.ok(writes, "the init container writes the words volume");
    assert.ok(script.includes(`${wordsDir}/words.txt`), "it reads the image's list");
    assert.ok(script.includes(`>${writes.mountPath}/words.txt`), "it writes words.txt");
    const configMap = one("ConfigMap");
    const extra = init.volumeMounts.find((m) => pod.volumes.find((v) => v.name === m.name)?.configMap);
    assert.equal(pod.volumes.find((v) => v.name === extra?.name).configMap.name, configMap.metadata.name);
    assert.ok(script.includes(`${extra.mountPath}/words.txt`), "it reads the ConfigMap's words");
    const size = Buffer.byteLength(configMap.data["words.txt"], "utf8");
    assert.ok(size < configMapLimit, `the ConfigMap holds ${size} bytes`);
  });
  await t.test("memory above the measured peak of the list it ships with", () => {
    const table = memoryTable(readFileSync(readmePath, "utf8"));
    const measured = table.get(list);
    assert.ok(measured, `the README's memory table has no row for ${list}`);
    const { requests, limits } = container.resources;
    assert.ok(mebibytes(limits.memory) > measured.peak, `limit ${limits.memory} <= peak ${measured.peak} MiB`);
    assert.ok(mebibytes(requests.memory) > measured.settled,
      `request ${requests.memory} <= ${measured.settled} MiB after start-up`);
  });
});

test("memory figures read as Kubernetes reads them", () => {
  const cases = [["128Mi", 128], ["1Gi", 1024], ["512Ki", 0.5], ["268435456", 256], ["300M", 300e6 / 1024 ** 2]];
  for (const [quantity, expected] of cases) assert.equal(mebibytes(quantity), expected, quantity);
  assert.throws(() => mebibytes("lots"));
  const table = memoryTable("| French | `fr` | 343,332 | 40.5 MiB | 120 MiB | 150.5 MiB |\n| a | b | c | d | e |");
  assert.deepEqual([...table], [["fr", { settled: 40.5, peak: 150.5 }]]);
});

test("the service and the disruption budget find the pods", () => {
  const deployment = one("Deployment");
  const labels = deployment.spec.template.metadata.labels;
  const service = one("Service");
  assert.ok(matches(service.spec.selector, labels), "service selector");
  const portNames = deployment.spec.template.spec.containers[0].ports.map((p) => p.name);
  for (const p of service.spec.ports) assert.ok(portNames.includes(p.targetPort), `targetPort ${p.targetPort}`);
  const budget = one("PodDisruptionBudget");
  assert.ok(matches(budget.spec.selector.matchLabels, labels), "budget selector");
  assert.ok(budget.spec.minAvailable >= 1 && budget.spec.minAvailable < deployment.spec.replicas,
    "the budget lets one pod go at a time and keeps one at least");
});

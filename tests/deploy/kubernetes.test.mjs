// Checks deploy/kubernetes/lexavane.yaml offline: every object against the
// Kubernetes API schemas (kubernetes-models, from the lockfile), then the
// properties the server relies on, which a schema cannot know: probes on the
// served port, a grace period that outlasts the drain, CPU figures that match
// the event-loop sizing, a locked-down security context, and selectors that
// find the pods. Run with `node tests/deploy/kubernetes.test.mjs`.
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
    const security = container.securityContext;
    assert.equal(pod.securityContext.runAsNonRoot, true);
    assert.equal(security.readOnlyRootFilesystem, true);
    assert.equal(security.allowPrivilegeEscalation, false);
    assert.deepEqual(security.capabilities.drop, ["ALL"]);
    assert.equal(security.capabilities.add, undefined);
    assert.equal(pod.securityContext.seccompProfile.type, "RuntimeDefault");
  });
  await t.test("runs as the image's user", () => {
    const containerfile = readFileSync(`${repo}Containerfile`, "utf8");
    const user = containerfile.match(/^USER (\d+):(\d+)$/m);
    assert.ok(user, "Containerfile has a numeric USER");
    assert.equal(String(pod.securityContext.runAsUser), user[1]);
    assert.equal(String(pod.securityContext.runAsGroup), user[2]);
  });
  await t.test(`the word list comes from the ConfigMap at ${wordsDir}`, () => {
    const mount = container.volumeMounts.find((m) => m.mountPath === wordsDir);
    assert.ok(mount, `a volume mounted at ${wordsDir}`);
    assert.equal(mount.readOnly, true);
    const volume = pod.volumes.find((v) => v.name === mount.name);
    const configMap = one("ConfigMap");
    assert.equal(volume?.configMap?.name, configMap.metadata.name);
    assert.equal(typeof configMap.data["words.txt"], "string");
  });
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

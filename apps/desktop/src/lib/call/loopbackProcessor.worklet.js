// The audio-worklet processor that plays the native loopback capture. Frames come by message from
// the page's event loop; the ring belongs to the audio thread alone. It is sized for latency, not
// completeness: 300 ms of storage, and a backlog above 240 ms (a suspended context, a throttled
// page) is cut to 80 ms, so shared sound stays close to live. The rates assume 48 kHz stereo.

// A file of the build of its own: the page's policy loads scripts from nowhere else.
class LoopbackAudioProcessor extends AudioWorkletProcessor {
  constructor() {
    super();
    this.bufferSize = 14400;
    this.targetFrames = 3840;
    this.bufL = new Float32Array(this.bufferSize);
    this.bufR = new Float32Array(this.bufferSize);
    this.writePos = 0;
    this.readPos = 0;
    this.available = 0;
    this.port.onmessage = (event) => this.push(event.data);
  }
  push(data) {
    const left = data && data.left;
    const right = data && data.right;
    if (!left || !right) return;
    const len = Math.min(left.length, right.length);
    for (let i = 0; i < len; i++) {
      this.bufL[this.writePos] = left[i];
      this.bufR[this.writePos] = right[i];
      this.writePos = (this.writePos + 1) % this.bufferSize;
      if (this.available < this.bufferSize) this.available++;
      else this.readPos = (this.readPos + 1) % this.bufferSize;
    }
    if (this.available > 3 * this.targetFrames) {
      const drop = this.available - this.targetFrames;
      this.readPos = (this.readPos + drop) % this.bufferSize;
      this.available = this.targetFrames;
    }
  }
  process(inputs, outputs) {
    const output = outputs[0];
    if (!output || output.length === 0) return true;
    const out0 = output[0];
    const out1 = output.length > 1 ? output[1] : out0;
    for (let i = 0; i < out0.length; i++) {
      if (this.available > 0) {
        out0[i] = this.bufL[this.readPos];
        if (out1 !== out0) out1[i] = this.bufR[this.readPos];
        this.readPos = (this.readPos + 1) % this.bufferSize;
        this.available--;
      } else {
        out0[i] = 0;
        if (out1 !== out0) out1[i] = 0;
      }
    }
    return true;
  }
}
registerProcessor("screen-audio-loopback", LoopbackAudioProcessor);

// A pixel program: a sampled texture, modulated, halved below a threshold
// through arithmetic rather than a branch, and clamped.
Texture2D picture : register(t0);
SamplerState linearSampler : register(s0);

cbuffer Shade : register(b0)
{
   float4 modulate;
   float threshold;
};

float4 main(float4 position : SV_Position, float4 colour : COLOR0,
            float2 uv : TEXCOORD0) : SV_Target
{
   float4 texel = picture.Sample(linearSampler, uv);
   float4 result = texel * colour * modulate;
   float scale = 0.5 + 0.5 * (float)(result.a >= threshold);
   result.rgb = result.rgb * scale;
   return saturate(result);
}
